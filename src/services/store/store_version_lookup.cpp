#include "services/store/store_version_lookup.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <tuple>
#include <utility>

#include "core/file_io.h"
#include "core/on_pool.h"
#include "core/strings.h"
#include "core/text_paths.h"
#include "services/store/app_store_connect_client.h"
#include "services/store/google_play_client.h"
#include "services/store/store_format_error.h"
#include "services/store/upload_service.h"

namespace anvilo {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

// Key files are a few kilobytes; anything larger is not one.
constexpr uintmax_t kMaxKeyFileBytes = uintmax_t{1} << 20;

// The text of a key file, or the German reason why it cannot be used. The
// content never goes into the reason.
struct KeyFile {
  std::optional<std::string> text;
  std::optional<std::string> error;
};

KeyFile readKeyText(const fs::path& path) {
  std::error_code error;
  const uintmax_t size = fs::file_size(path, error);
  if (!error && size > kMaxKeyFileBytes) {
    return {.error = "Schlüsseldatei zu groß (über 1 MiB): " + path.string()};
  }
  std::string content;
  if (std::error_code read = readWholeFile(path, content)) {
    return {.error = "Schlüsseldatei nicht lesbar: " + read.message() + " (" + path.string() + ")"};
  }
  return {.text = std::move(content)};
}

std::string timeLimitMessage(std::chrono::milliseconds limit) {
  const auto count = limit.count();
  const std::string span =
      count % 1000 == 0 ? std::to_string(count / 1000) + " s" : std::to_string(count) + " ms";
  return "Keine Antwort innerhalb von " + span + ".";
}

StoreLookup failedLookup(std::string message) {
  return StoreLookup{.info = std::nullopt, .error = std::move(message)};
}

// What the waiting caller and a lookup that may outlive it share.
struct GuardState {
  explicit GuardState(const asio::any_io_executor& executor) : timer(executor) {}
  asio::steady_timer timer;
  std::optional<StoreLookup> result;
};

asio::awaitable<void> runGuarded(std::shared_ptr<GuardState> state,
                                 asio::awaitable<std::optional<StoreBuildInfo>> work) {
  StoreLookup lookup;
  try {
    lookup.info = co_await std::move(work);
  } catch (const StoreApiException& error) {
    lookup.error = error.message();
  } catch (const std::exception& error) {
    // Format errors (an unusable key or answer) and everything else.
    lookup.error = error.what();
  }
  state->result = std::move(lookup);
  state->timer.cancel();
}

// The lookup's outcome as an entry; the time limit's expiry is one too. A
// lookup past its limit is not stopped (it may be deleting an edit it
// opened); what it finds then is dropped.
asio::awaitable<StoreLookup> guarded(asio::awaitable<std::optional<StoreBuildInfo>> work,
                                     std::chrono::milliseconds limit) {
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  auto state = std::make_shared<GuardState>(executor);
  state->timer.expires_after(limit);
  asio::co_spawn(executor, runGuarded(state, std::move(work)), asio::detached);
  if (!state->result) {
    boost::system::error_code ignored;
    co_await state->timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }
  if (state->result) co_return *state->result;
  co_return failedLookup(timeLimitMessage(limit));
}

asio::awaitable<std::optional<StoreBuildInfo>> askGooglePlay(std::string key,
                                                             std::string packageName,
                                                             std::string baseUrl,
                                                             StoreTransport transport) {
  GooglePlayClient client(ServiceAccount::parse(key), std::move(baseUrl), std::move(transport));
  co_return co_await client.latestUpload(std::move(packageName));
}

asio::awaitable<std::optional<StoreBuildInfo>> askAppStore(
    AscApiKey key, std::string bundleId, std::string baseUrl, StoreTransport transport,
    std::optional<asio::any_io_executor> blockingExecutor) {
  const AppStoreConnectClient client(std::move(key), std::move(baseUrl), std::move(transport),
                                     std::move(blockingExecutor));
  co_return co_await client.latestBuild(std::move(bundleId));
}

std::string trimmedOf(const std::optional<std::string>& text) {
  return text ? std::string(trim(*text)) : std::string();
}

}  // namespace

StoreVersionLookup::StoreVersionLookup(StoreSecretStore secrets, Options options)
    : secrets_(std::move(secrets)), options_(std::move(options)) {}

asio::awaitable<std::map<StoreTarget, StoreLookup>> StoreVersionLookup::latest(
    Project project) const {
  using namespace asio::experimental::awaitable_operators;
  auto [play, appStoreLookup] = co_await (googlePlay(project) && appStore(project));
  std::map<StoreTarget, StoreLookup> result;
  if (play) result.emplace(StoreTarget::googlePlay, std::move(*play));
  if (appStoreLookup) result.emplace(StoreTarget::appStore, std::move(*appStoreLookup));
  co_return result;
}

asio::awaitable<std::optional<std::string>> StoreVersionLookup::readKeyFile(
    std::string path) const {
  KeyFile file;
  if (options_.blockingExecutor) {
    // Named, not built in the co_await: g++ 12 frees a captured path twice.
    auto read = [path] { return readKeyText(path); };
    file = co_await onPool(*options_.blockingExecutor, std::move(read));
  } else {
    file = readKeyText(path);
  }
  if (file.error) throw std::runtime_error(*file.error);
  co_return file.text;
}

asio::awaitable<std::optional<StoreLookup>> StoreVersionLookup::googlePlay(Project project) const {
  const UploadConfig& config = project.uploadConfig;
  const std::string packageName = trimmedOf(project.packageName);
  if (config.androidMode == AndroidUploadMode::none || packageName.empty()) co_return std::nullopt;

  std::optional<std::string> key =
      co_await secrets_.read(project.id, StoreSecret::playServiceAccount);
  if (!key) {
    const std::string path = trimmedOf(config.playJsonKeyPath);
    std::error_code error;
    const fs::path file = expandTilde(path);
    if (!path.empty() && fs::exists(file, error) && !fs::is_directory(file, error)) {
      // An unreadable key file fails this store only.
      try {
        key = co_await readKeyFile(file.string());
      } catch (const std::exception& failure) {
        co_return failedLookup(failure.what());
      }
    }
  }
  if (!key) co_return std::nullopt;
  // Named, not temporaries of the co_await: g++ 12 destroys some of those twice.
  asio::awaitable<std::optional<StoreBuildInfo>> work = askGooglePlay(
      std::move(*key), packageName, options_.origins.googlePlayApi, options_.transport);
  co_return co_await guarded(std::move(work), options_.timeLimit);
}

asio::awaitable<std::optional<StoreLookup>> StoreVersionLookup::appStore(Project project) const {
  const UploadConfig& config = project.uploadConfig;
  const std::string bundleId = trimmedOf(project.bundleId);
  const std::string keyId = trimmedOf(config.ascApiKeyId);
  const std::string issuerId = trimmedOf(config.ascApiIssuerId);
  if (config.iosMode == IosUploadMode::none || bundleId.empty() || keyId.empty() ||
      issuerId.empty()) {
    co_return std::nullopt;
  }

  std::optional<std::string> key = co_await secrets_.read(project.id, StoreSecret::ascPrivateKey);
  if (!key) {
    if (std::optional<fs::path> file = UploadService::findAscKeyFile(keyId)) {
      try {
        key = co_await readKeyFile(file->string());
      } catch (const std::exception& failure) {
        co_return failedLookup(failure.what());
      }
    }
  }
  if (!key) co_return std::nullopt;
  AscApiKey ascKey{keyId, issuerId, std::move(*key)};
  asio::awaitable<std::optional<StoreBuildInfo>> work =
      askAppStore(std::move(ascKey), bundleId, options_.origins.appStoreConnectApi,
                  options_.transport, options_.blockingExecutor);
  co_return co_await guarded(std::move(work), options_.timeLimit);
}

}  // namespace anvilo
