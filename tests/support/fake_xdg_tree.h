// FakeXdgTree: the desktop's settings folders in a temporary directory, with the XDG_*
// variables and HOME pointing at them for the scope of a test:
//
//   <root>/config          XDG_CONFIG_HOME       <root>/etc    XDG_CONFIG_DIRS
//   <root>/data            XDG_DATA_HOME         <root>/share1:<root>/share2  XDG_DATA_DIRS
//   <root>/home            HOME
//
//   FakeXdgTree tree;
//   tree.write("config/mimeapps.list", "[Default Applications]\nx-scheme-handler/http=b.desktop\n");
//   tree.write("share2/applications/b.desktop", "[Desktop Entry]\nExec=browser %u\n");
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "support/child_process.h"

class FakeXdgTree {
 public:
  FakeXdgTree() {
    set("HOME", "home");
    set("XDG_CONFIG_HOME", "config");
    set("XDG_CONFIG_DIRS", "etc");
    set("XDG_DATA_HOME", "data");
    setVariable("XDG_DATA_DIRS", mDir.file("share1") + ":" + mDir.file("share2"));
  }
  ~FakeXdgTree() {
    for (const auto& [name, value] : mSaved) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }
  FakeXdgTree(const FakeXdgTree&) = delete;
  FakeXdgTree& operator=(const FakeXdgTree&) = delete;

  std::string path(const std::string& relative) const { return mDir.file(relative); }

  void write(const std::string& relative, const std::string& text) const {
    std::filesystem::path file = mDir.file(relative);
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
  }

  // name = the tree's folder relative (or, for a test of relative values, the text itself).
  void set(const char* name, const std::string& relative) { setVariable(name, mDir.file(relative)); }
  void setVariable(const char* name, const std::string& value) {
    remember(name);
    setenv(name, value.c_str(), 1);
  }
  void unset(const char* name) {
    remember(name);
    unsetenv(name);
  }

 private:
  void remember(const char* name) {
    if (mSaved.count(name) == 0) {
      const char* value = std::getenv(name);
      mSaved[name] = value == nullptr ? std::nullopt : std::optional<std::string>(value);
    }
  }

  TempDir mDir;
  std::map<std::string, std::optional<std::string>> mSaved;
};
