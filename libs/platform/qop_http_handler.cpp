#include "libs/platform/qop_http_handler.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libs/platform/qop_full_io.h"

namespace {

constexpr const char* kHttpScheme = "x-scheme-handler/http";
constexpr size_t kLargestFile = 64 * 1024;

// A regular file of at most kLargestFile bytes, whole; nothing for anything else (a
// FIFO would block the read, a device would never end).
std::optional<std::string> readSmallFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    return std::nullopt;
  }
  std::optional<std::string> text;
  struct stat status {};
  if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
      static_cast<size_t>(status.st_size) <= kLargestFile) {
    std::string bytes(kLargestFile, '\0');
    size_t got = 0;
    if (qopReadAll(fd, bytes.data(), bytes.size(), got)) {
      bytes.resize(got);
      text = std::move(bytes);
    }
  }
  close(fd);
  return text;
}

std::string_view trimmed(std::string_view text) {
  size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) {
    return {};
  }
  size_t last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// The value of key in section of a key file ("[section]" lines, "key=value" lines, "#"
// comments); the first one wins.
std::optional<std::string> keyFileValue(const std::string& text, std::string_view section,
                                        std::string_view key) {
  bool inSection = false;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      end = text.size();
    }
    std::string_view line = trimmed(std::string_view(text).substr(start, end - start));
    start = end + 1;
    if (line.empty() || line.front() == '#') {
      continue;
    }
    if (line.front() == '[') {
      inSection = line.size() == section.size() + 2 && line.back() == ']' &&
                  line.substr(1, section.size()) == section;
      continue;
    }
    size_t equals = line.find('=');
    if (inSection && equals != std::string_view::npos && trimmed(line.substr(0, equals)) == key) {
      return std::string(trimmed(line.substr(equals + 1)));
    }
  }
  return std::nullopt;
}

void addAbsolute(std::vector<std::string>& folders, std::string_view folder) {
  if (!folder.empty() && folder.front() == '/') {
    folders.emplace_back(folder);
  }
}

// $name when it names an absolute folder, else $HOME + fallback.
std::vector<std::string> homeFolder(const char* name, const char* fallback) {
  std::vector<std::string> folders;
  const char* value = std::getenv(name);
  if (value != nullptr && value[0] == '/') {
    folders.emplace_back(value);
  } else if (const char* home = std::getenv("HOME"); home != nullptr) {
    addAbsolute(folders, std::string(home) + fallback);
  }
  return folders;
}

// The absolute folders of the colon-separated list $name, or of fallback when it is
// unset or empty.
std::vector<std::string> folderList(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  std::string_view list = (value != nullptr && value[0] != '\0') ? value : fallback;
  std::vector<std::string> folders;
  while (!list.empty()) {
    size_t colon = list.find(':');
    addAbsolute(folders, list.substr(0, colon));
    list = colon == std::string_view::npos ? std::string_view() : list.substr(colon + 1);
  }
  return folders;
}

std::vector<std::string> withSuffix(std::vector<std::string> folders, const char* suffix) {
  for (std::string& folder : folders) {
    folder += suffix;
  }
  return folders;
}

std::vector<std::string> applicationFolders() {
  std::vector<std::string> folders = homeFolder("XDG_DATA_HOME", "/.local/share");
  for (std::string& folder : folderList("XDG_DATA_DIRS", "/usr/local/share/:/usr/share/")) {
    folders.push_back(std::move(folder));
  }
  return withSuffix(std::move(folders), "/applications/");
}

std::vector<std::string> mimeappsFiles(const std::vector<std::string>& applications) {
  std::vector<std::string> files = withSuffix(homeFolder("XDG_CONFIG_HOME", "/.config"), "/mimeapps.list");
  for (std::string& file : withSuffix(folderList("XDG_CONFIG_DIRS", "/etc/xdg"), "/mimeapps.list")) {
    files.push_back(std::move(file));
  }
  for (const std::string& folder : applications) {
    files.push_back(folder + "mimeapps.list");
  }
  return files;
}

bool isDesktopFileName(std::string_view name) {
  constexpr std::string_view kSuffix = ".desktop";
  return name.size() > kSuffix.size() && name.find('/') == std::string_view::npos &&
         name.substr(name.size() - kSuffix.size()) == kSuffix;
}

std::optional<std::string> execOfDesktopFile(std::string_view name,
                                             const std::vector<std::string>& applications) {
  if (!isDesktopFileName(name)) {
    return std::nullopt;
  }
  for (const std::string& folder : applications) {
    if (std::optional<std::string> text = readSmallFile(folder + std::string(name))) {
      return keyFileValue(*text, "Desktop Entry", "Exec");
    }
  }
  return std::nullopt;
}

// The Exec value of the first handler of the list that is installed and has one.
std::optional<std::string> execOfHandlerList(std::string_view list,
                                             const std::vector<std::string>& applications) {
  while (!list.empty()) {
    size_t semicolon = list.find(';');
    if (std::optional<std::string> exec =
            execOfDesktopFile(trimmed(list.substr(0, semicolon)), applications)) {
      return exec;
    }
    list = semicolon == std::string_view::npos ? std::string_view() : list.substr(semicolon + 1);
  }
  return std::nullopt;
}

std::optional<std::string> httpHandlerExec() {
  std::vector<std::string> applications = applicationFolders();
  for (const std::string& file : mimeappsFiles(applications)) {
    std::optional<std::string> text = readSmallFile(file);
    if (!text) {
      continue;
    }
    std::optional<std::string> list = keyFileValue(*text, "Default Applications", kHttpScheme);
    if (!list) {
      continue;
    }
    if (std::optional<std::string> exec = execOfHandlerList(*list, applications)) {
      return exec;
    }
  }
  return std::nullopt;
}

}  // namespace

bool qopReadHttpHandlerCommand(char* buffer, u32 size) {
  if (size == 0) {
    return false;
  }
  buffer[0] = '\0';
  std::optional<std::string> exec = httpHandlerExec();
  if (!exec) {
    return false;
  }
  size_t length = exec->size() < size - 1 ? exec->size() : size - 1;
  std::memcpy(buffer, exec->data(), length);
  buffer[length] = '\0';
  return true;
}
