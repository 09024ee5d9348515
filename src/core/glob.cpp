#include "core/glob.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <system_error>

#include "core/regex.h"
#include "core/strings.h"

namespace anvilo {

namespace fs = std::filesystem;

namespace {

bool hasDotDotSegment(std::string_view glob) {
  size_t start = 0;
  while (true) {
    const size_t slash = glob.find('/', start);
    const std::string_view segment = glob.substr(
        start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (segment == "..") return true;
    if (slash == std::string_view::npos) return false;
    start = slash + 1;
  }
}

// True when path is base or lies below it; both are canonical.
bool isWithin(const fs::path& path, const fs::path& base) {
  const std::string& p = path.native();
  const std::string& b = base.native();
  if (!p.starts_with(b)) return false;
  return p.size() == b.size() || b.ends_with('/') || p[b.size()] == '/';
}

// The trimmed globs that are neither blank nor refused.
std::vector<std::string_view> usableGlobs(const std::vector<std::string>& globs) {
  std::vector<std::string_view> usable;
  for (const std::string& raw : globs) {
    const std::string_view glob = trim(raw);
    if (!glob.empty() && !globProblem(glob)) usable.push_back(glob);
  }
  return usable;
}

// The sorted distinct prefixes without those below an earlier chosen one.
std::vector<std::string> listingRoots(std::vector<std::string> prefixes) {
  std::sort(prefixes.begin(), prefixes.end());
  prefixes.erase(std::unique(prefixes.begin(), prefixes.end()), prefixes.end());
  std::vector<std::string> roots;
  for (const std::string& prefix : prefixes) {
    const bool covered = std::any_of(roots.begin(), roots.end(), [&](const std::string& root) {
      return root.empty() || root == prefix ||
             (prefix.size() > root.size() && prefix.starts_with(root) &&
              prefix[root.size()] == '/');
    });
    if (!covered) roots.push_back(prefix);
  }
  return roots;
}

[[noreturn]] void throwListingError(const fs::path& root, std::string_view relative, int error) {
  throw fs::filesystem_error("cannot list folder", relative.empty() ? root : root / relative,
                             std::error_code(error, std::generic_category()));
}

// A recursive listing with the POSIX calls: the folder handle of each level is
// kept open and names are read as they come, so no path is built or parsed for
// entries that do not match (about twice as fast as
// std::filesystem::recursive_directory_iterator on large trees).
class Listing {
 public:
  Listing(const fs::path& root, const fs::path& realRoot, const Regex& matcher, size_t maxEntries,
          std::vector<std::string>& kept)
      : root_(root), realRoot_(realRoot), matcher_(matcher), maxEntries_(maxEntries), kept_(kept) {}

  bool full() const { return seen_ >= maxEntries_; }

  // Lists the folder at root/prefix ("" for the root itself), which may be
  // reached through a link; links below it are not followed.
  void list(const std::string& prefix) {
    const fs::path folder = prefix.empty() ? root_ : root_ / prefix;
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throwListingError(root_, prefix, errno);
    std::string relative = prefix;
    listOpened(fd, relative);
  }

 private:
  struct CloseDir {
    void operator()(DIR* dir) const { ::closedir(dir); }
  };

  void listOpened(int fd, std::string& relative) {
    std::unique_ptr<DIR, CloseDir> dir(::fdopendir(fd));
    if (!dir) {
      const int error = errno;
      ::close(fd);
      throwListingError(root_, relative, error);
    }
    const size_t length = relative.size();
    while (!full()) {
      errno = 0;
      const dirent* entry = ::readdir(dir.get());
      if (entry == nullptr) {
        if (errno != 0) throwListingError(root_, relative, errno);
        break;
      }
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      ++seen_;
      if (length > 0) relative += '/';
      relative += name;
      unsigned char type = entry->d_type;
      if (type == DT_UNKNOWN) type = typeOf(::dirfd(dir.get()), entry->d_name);
      if (matcher_.search(relative) && (type != DT_LNK || linkStaysInside(relative))) {
        kept_.push_back(relative);
      }
      if (type == DT_DIR && !full()) {
        const int child = ::openat(::dirfd(dir.get()), entry->d_name,
                                   O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child < 0) throwListingError(root_, relative, errno);
        listOpened(child, relative);
      }
      relative.resize(length);
    }
  }

  // For file systems that do not report entry types while listing.
  static unsigned char typeOf(int folder, const char* name) {
    struct stat info {};
    if (::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return DT_UNKNOWN;
    if (S_ISLNK(info.st_mode)) return DT_LNK;
    if (S_ISDIR(info.st_mode)) return DT_DIR;
    return DT_REG;
  }

  // Links are the only entries whose real path can leave the listed folder
  // (itself inside the root), as the listing does not descend into them. A
  // dangling link has no real path and is dropped too.
  bool linkStaysInside(std::string_view relative) const {
    std::error_code error;
    const fs::path target = fs::canonical(root_ / relative, error);
    return !error && isWithin(target, realRoot_);
  }

  const fs::path& root_;
  const fs::path& realRoot_;
  const Regex& matcher_;
  const size_t maxEntries_;
  std::vector<std::string>& kept_;
  size_t seen_ = 0;
};

}  // namespace

std::optional<std::string> globProblem(std::string_view glob) {
  const std::string_view trimmed = trim(glob);
  if (trimmed.starts_with('/') || trimmed.starts_with('~')) {
    return "Muster „" + std::string(trimmed) + "\" darf nicht mit / oder ~ beginnen.";
  }
  if (hasDotDotSegment(trimmed)) {
    return "Muster „" + std::string(trimmed) + "\" darf kein ..-Segment enthalten.";
  }
  return std::nullopt;
}

std::vector<std::string> matchGlobs(const std::vector<std::string>& globs, const fs::path& root,
                                    size_t maxEntries) {
  if (globs.empty() || root.empty()) return {};
  std::error_code error;
  if (!fs::is_directory(root, error)) return {};

  const std::vector<std::string_view> usable = usableGlobs(globs);
  if (usable.empty()) return {};
  // One expression for all globs: one match per entry instead of one per glob.
  std::string combined;
  std::vector<std::string> prefixes;
  for (const std::string_view glob : usable) {
    if (!combined.empty()) combined += '|';
    combined += "(?:" + globToRegExp(glob) + ")";
    prefixes.push_back(globStaticPrefix(glob));
  }
  const Regex matcher(combined);
  const fs::path realRoot = fs::canonical(root);

  std::vector<std::string> kept;
  Listing listing(root, realRoot, matcher, maxEntries, kept);
  for (const std::string& prefix : listingRoots(std::move(prefixes))) {
    if (listing.full()) break;
    // The pattern folder may itself be (or pass through) a link; list it only
    // when it really is a folder inside the root.
    const fs::path realFolder = fs::canonical(prefix.empty() ? root : root / prefix, error);
    if (error || !isWithin(realFolder, realRoot) || !fs::is_directory(realFolder, error)) continue;
    listing.list(prefix);
  }
  std::sort(kept.begin(), kept.end());
  kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
  return kept;
}

std::vector<std::string> globListingRoots(const std::vector<std::string>& globs) {
  std::vector<std::string> prefixes;
  for (const std::string_view glob : usableGlobs(globs)) prefixes.push_back(globStaticPrefix(glob));
  return listingRoots(std::move(prefixes));
}

std::string globToRegExp(std::string_view glob) {
  static constexpr std::string_view kSpecial = "\\^$.|+()[]{}";
  std::string out = "^";
  out.reserve(glob.size() * 2 + 2);
  for (size_t i = 0; i < glob.size(); ++i) {
    const char c = glob[i];
    if (c == '*') {
      if (i + 1 < glob.size() && glob[i + 1] == '*') {
        if (i + 2 < glob.size() && glob[i + 2] == '/') {
          out += "(?:.*/)?";
          i += 2;
        } else {
          out += ".*";
          i += 1;
        }
      } else {
        out += "[^/]*";
      }
    } else if (c == '?') {
      out += "[^/]";
    } else {
      if (kSpecial.find(c) != std::string_view::npos) out += '\\';
      out += c;
    }
  }
  out += '$';
  return out;
}

std::string globStaticPrefix(std::string_view glob) {
  const size_t wildcard = glob.find_first_of("*?");
  const std::string_view head = glob.substr(0, wildcard);
  const size_t slash = head.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(head.substr(0, slash));
}

}  // namespace anvilo
