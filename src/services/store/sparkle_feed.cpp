#include "services/store/sparkle_feed.h"

#include <cstring>
#include <filesystem>

#include "core/file_io.h"
#include "core/strings.h"
#include "core/url_display.h"
#include "services/mac_distribution.h"
#include "services/store/appcast.h"
#include "services/store/sparkle_key.h"
#include "services/store/store_format_error.h"
#include "services/store/store_transport.h"

namespace anvilo {

namespace {

namespace fs = std::filesystem;

std::optional<std::string> present(const std::optional<std::string>& text) {
  if (!text || isBlank(*text)) return std::nullopt;
  return text;
}

void stopWhenCancelled(const SparkleFeedOptions& options) {
  if (options.cancelled && options.cancelled()) throw StoreApiException("Abgebrochen.");
}

}  // namespace

boost::asio::awaitable<void> writeSparkleFeed(SparkleStep step, std::string keyText,
                                              std::function<void(std::string)> log,
                                              SparkleFeedOptions options) {
  std::optional<SparkleKey> parsed;
  try {
    parsed = SparkleKey::parse(keyText);
  } catch (const StoreFormatError& error) {
    throw StoreApiException(error.what());
  }
  const SparkleKey key = *parsed;

  const fs::path app(step.app);
  const BundleVersion bundle = MacDistribution::readBundleVersion(app);
  const std::optional<std::string> build = present(step.build) ? step.build : bundle.build;
  const std::optional<std::string> version = present(step.version) ? step.version : bundle.version;
  if (!build || !version) {
    throw StoreApiException("Version oder Build-Nummer fehlen in " +
                            (app / "Contents" / "Info.plist").string() + ".");
  }

  stopWhenCancelled(options);
  const FileSignature signature =
      co_await SparkleKey::signFileOn(key, fs::path(step.dmg), options.pool);

  const AppcastEntry entry{
      .version = *version,
      .build = *build,
      .url = step.downloadUrl,
      .length = signature.length,
      .edSignature = signature.signature,
      .pubDate = options.now(),
      .releaseNotes = step.releaseNotes,
      .minimumSystemVersion = bundle.minimumSystem,
  };
  stopWhenCancelled(options);
  const fs::path appcast(step.appcast);
  if (const std::error_code error =
          writeFileAtomically(appcast, Appcast::build(entry, step.appName));
      error) {
    throw StoreApiException("„" + appcast.string() +
                            "\" kann nicht geschrieben werden: " + error.message());
  }

  if (log) {
    log("Signiert mit öffentlichem Schlüssel " + key.publicBase64());
    log("appcast.xml: Version " + *version + " (Build " + *build + ") → " +
        urlForDisplay(step.downloadUrl));
  }
}

}  // namespace anvilo
