#include "platform/ini/ini_file.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/ini/integer_text.h"

namespace corvalen::ini {

namespace {

struct Lines {
  std::vector<std::string> text;  // without line ends
  bool crlf = false;
};

std::string_view trim(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

bool same_name(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

// The section's name when the line opens one.
std::optional<std::string_view> section_name(std::string_view line) {
  line = trim(line);
  if (!line.starts_with('[')) return std::nullopt;
  line.remove_prefix(1);
  const auto close = line.find(']');
  return trim(line.substr(0, close));
}

// The key's name when the line holds a key; comments hold none.
std::optional<std::string_view> key_name(std::string_view line) {
  line = trim(line);
  const auto equals = line.find('=');
  if (equals == std::string_view::npos || line.starts_with(';')) return std::nullopt;
  return trim(line.substr(0, equals));
}

std::string_view value_of(std::string_view line) {
  std::string_view value = trim(line.substr(line.find('=') + 1));
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  return value;
}

// No file reads as an empty one.
Lines read_lines(const std::filesystem::path& path) {
  Lines lines;
  std::ifstream in(path, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    if (line.ends_with('\r')) {
      line.pop_back();
      lines.crlf = true;
    }
    lines.text.push_back(std::move(line));
  }
  return lines;
}

// Index of the section's header line, or of the line past the end.
std::size_t find_section(const Lines& lines, std::string_view section) {
  for (std::size_t i = 0; i < lines.text.size(); ++i) {
    const auto name = section_name(lines.text[i]);
    if (name && same_name(*name, section)) return i;
  }
  return lines.text.size();
}

// One past the section's last line.
std::size_t section_end(const Lines& lines, std::size_t header) {
  std::size_t i = header + 1;
  while (i < lines.text.size() && !section_name(lines.text[i])) ++i;
  return i;
}

std::optional<std::size_t> find_key(const Lines& lines, std::string_view section, std::string_view key) {
  const std::size_t header = find_section(lines, section);
  if (header == lines.text.size()) return std::nullopt;
  const std::size_t end = section_end(lines, header);
  for (std::size_t i = header + 1; i < end; ++i) {
    const auto name = key_name(lines.text[i]);
    if (name && same_name(*name, key)) return i;
  }
  return std::nullopt;
}

void put_key(Lines& lines, std::string_view section, std::string_view key, std::string line) {
  if (const auto at = find_key(lines, section, key)) {
    lines.text[*at] = std::move(line);
    return;
  }
  const std::size_t header = find_section(lines, section);
  if (header == lines.text.size()) {
    lines.text.push_back("[" + std::string(section) + "]");
    lines.text.push_back(std::move(line));
    return;
  }
  // After the section's last non-blank line, so blank separators stay below it.
  std::size_t at = section_end(lines, header);
  while (at > header + 1 && trim(lines.text[at - 1]).empty()) --at;
  lines.text.insert(lines.text.begin() + static_cast<std::ptrdiff_t>(at), std::move(line));
}

[[noreturn]] void refuse(const std::filesystem::path& path) {
  throw std::runtime_error("Unable to write to " + path.string());
}

// Closes a descriptor and, unless released, removes the file it was made for.
class TempFile {
public:
  // Locked while it is written, so that a file of this kind without a lock
  // is one a killed writer left.
  explicit TempFile(std::string name) : name_(std::move(name)) {
    fd_ = ::mkostemp(name_.data(), O_CLOEXEC);
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
  }
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!kept_ && fd_ != -1) ::unlink(name_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  int fd() const { return fd_; }
  const std::string& name() const { return name_; }
  bool close() { return ::close(std::exchange(fd_, -2)) == 0; }
  void keep() { kept_ = true; }

private:
  std::string name_;
  int fd_ = -1;
  bool kept_ = false;
};

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t put = ::write(fd, text.data(), text.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(put));
  }
  return true;
}

// The new file takes the old one's owner and mode; a new settings file is
// the user's alone to read.
bool take_owner_and_mode(int fd, const std::filesystem::path& old_file) {
  struct stat info {};
  if (::stat(old_file.c_str(), &info) != 0) return errno == ENOENT && ::fchmod(fd, 0600) == 0;
  if ((info.st_uid != ::geteuid() || info.st_gid != ::getegid()) && ::fchown(fd, info.st_uid, info.st_gid) != 0) {
    return false;
  }
  return ::fchmod(fd, info.st_mode & 07777) == 0;
}

void sync_directory(const std::filesystem::path& dir) {
  const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;  // the rename is done; only its durability is left to the system
  ::fsync(fd);
  ::close(fd);
}

// Writes the whole text beside the file, flushes it, and renames it over the
// file. A link is followed, so the file it names is the one replaced.
void write_lines(const std::filesystem::path& path, const Lines& lines) {
  const char* end = lines.crlf ? "\r\n" : "\n";
  std::ostringstream text;
  for (const auto& line : lines.text) text << line << end;
  std::error_code error;
  const bool link = std::filesystem::is_symlink(std::filesystem::symlink_status(path, error));
  const std::filesystem::path target = link ? std::filesystem::canonical(path, error) : path;
  if (link && error) refuse(path);
  TempFile temp((target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string());
  // Renamed while still locked, so that no cleaner takes it for a leftover.
  if (temp.fd() < 0 || !write_all(temp.fd(), text.str()) || !take_owner_and_mode(temp.fd(), target) ||
      ::fsync(temp.fd()) != 0 || ::rename(temp.name().c_str(), target.c_str()) != 0) {
    refuse(path);
  }
  temp.keep();
  temp.close();
  sync_directory(target.parent_path());
}

std::string lower(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered;
}

// What tells that a file changed: a rename puts another file in its place.
struct FileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = -1;
  std::int64_t modified_ns = -1;
  bool operator==(const FileStamp&) const = default;
};

FileStamp stamp_of(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return {};
  return {info.st_dev, info.st_ino, info.st_size,
          static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

// The files that write_lines makes beside the file (".<name>.XXXXXX") and
// that nobody holds locked any more.
void remove_stale_temp_files(const std::filesystem::path& path) {
  const std::string prefix = "." + path.filename().string() + ".";
  const std::filesystem::path dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
    const std::string name = entry.path().filename().string();
    if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) continue;
    const int fd = ::open(entry.path().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) continue;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      ::unlink(entry.path().c_str());
    }
    ::close(fd);
  }
}

void check_readable(const std::filesystem::path& path) {
  std::error_code error;
  if (std::filesystem::exists(path, error) && std::ifstream(path).fail()) refuse(path);
}

}  // namespace

// The values by section and key, as find_key finds them: the first section
// of a name, and in it the first key of a name.
struct IniFile::Keys {
  FileStamp stamp;
  std::unordered_map<std::string, std::string> values;

  static std::string name(std::string_view section, std::string_view key) { return lower(section) + '\n' + lower(key); }
  std::optional<std::string_view> find(std::string_view section, std::string_view key) const {
    const auto at = values.find(name(section, key));
    if (at == values.end()) return std::nullopt;
    return at->second;
  }
};

const IniFile::Keys& IniFile::keys() const {
  const FileStamp now = stamp_of(path_);
  if (keys_ && keys_->stamp == now) return *keys_;
  remove_stale_temp_files(path_);
  auto keys = std::make_shared<Keys>();
  keys->stamp = now;
  std::unordered_set<std::string> sections;
  std::optional<std::string> section;  // none: before the first, or a repeated one
  for (const std::string& line : read_lines(path_).text) {
    if (const auto opened = section_name(line)) {
      const std::string lowered = lower(*opened);
      section = sections.insert(lowered).second ? std::optional<std::string>(lowered) : std::nullopt;
    } else if (const auto key = key_name(line); key && section) {
      keys->values.emplace(*section + '\n' + lower(*key), std::string(value_of(line)));
    }
  }
  keys_ = std::move(keys);
  return *keys_;
}

std::string IniFile::read_string(std::string_view section, std::string_view key, std::string_view fallback) const {
  const std::string_view value = keys().find(section, key).value_or(fallback);
  return std::string(value.substr(0, max_text_chars));
}

std::int32_t IniFile::read_integer(std::string_view section, std::string_view key, std::int32_t fallback) const {
  const auto value = keys().find(section, key);
  if (!value) return fallback;
  return parse_integer(*value).value_or(fallback);
}

bool IniFile::read_bool(std::string_view section, std::string_view key, bool fallback) const {
  return read_integer(section, key, fallback ? 1 : 0) != 0;
}

void IniFile::Changes::set_string(std::string_view section, std::string_view key, std::string_view value) {
  entries_.push_back({std::string(section), std::string(key), std::string(value)});
}

void IniFile::Changes::set_integer(std::string_view section, std::string_view key, std::int32_t value) {
  set_string(section, key, std::to_string(value));
}

void IniFile::Changes::set_bool(std::string_view section, std::string_view key, bool value) {
  set_string(section, key, value ? "1" : "0");
}

void IniFile::write(const Changes& changes) {
  check_readable(path_);
  remove_stale_temp_files(path_);
  Lines lines = read_lines(path_);
  for (const auto& entry : changes.entries_) put_key(lines, entry.section, entry.key, entry.key + "=" + entry.value);
  write_lines(path_, lines);
}

void IniFile::write_string(std::string_view section, std::string_view key, std::string_view value) {
  Changes changes;
  changes.set_string(section, key, value);
  write(changes);
}

void IniFile::write_integer(std::string_view section, std::string_view key, std::int32_t value) {
  write_string(section, key, std::to_string(value));
}

void IniFile::write_bool(std::string_view section, std::string_view key, bool value) {
  write_string(section, key, value ? "1" : "0");
}

}  // namespace corvalen::ini
