#include "libs/qof/src/posix/qof_pathos.h"

#include <limits.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "libs/platform/qop_error.h"
#include "libs/qof/src/qof_path.h"
#include "libs/runtime/qo_cbuf.h"

namespace {

// The effective user's account record, with the storage its texts live in.
class Account {
 public:
  Account() {
    long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
    u32 size = hint > 0 ? static_cast<u32>(hint) : 1024;
    // Each try doubles the storage while the record does not fit; 1 MB is far beyond
    // any real account.
    while (size <= (1u << 20)) {
      mStorage.reserve(size);
      passwd* found = nullptr;
      int error = getpwuid_r(geteuid(), &mRecord, mStorage.buffer(), size, &found);
      if (error == 0) {
        mFound = found != nullptr;
        return;
      }
      if (error != ERANGE) {
        return;
      }
      size *= 2;
    }
  }

  const char* home() const { return mFound ? mRecord.pw_dir : nullptr; }
  const char* name() const { return mFound ? mRecord.pw_name : nullptr; }

 private:
  passwd mRecord{};
  QoCbuf mStorage;
  bool mFound = false;
};

// Copies a text that is set and not empty into out; false for any other.
bool copyGiven(QoCbuf& out, const char* text) {
  if (text == nullptr || text[0] == 0) {
    return false;
  }
  out.clear();
  out.write(text, static_cast<u32>(std::strlen(text)));
  return true;
}

// The "not available" failure of the operations that are not built yet.
bool notAvailable(QofPath& path, const QofPath& relative) {
  QoSymbol target = path.symbol(relative);
  if (target.id() == 0) {
    return path.setError(QOF_HERE, QOF_ERROR_BAD_PATH, relative.symbol());
  }
  errno = ENOSYS;
  return path.setError(QOF_HERE, QOF_ERROR_RUNTIME, target);
}

}  // namespace

bool qofProfileFolder(QoCbuf& out) {
  if (!copyGiven(out, std::getenv("HOME")) && !copyGiven(out, Account().home())) {
    return false;
  }
  struct stat info;
  if (stat(out.buffer(), &info) != 0) {
    // Like the profile folder of a new account, it is made on first use; when that
    // fails the text still names the user's folder.
    mkdir(out.buffer(), 0700);
  }
  return true;
}

bool qofUserName(QoCbuf& out) {
  return copyGiven(out, Account().name());
}

const char* qofRuntimeErrorText(int error) {
  return strerrordesc_np(error);
}

const char* qofSystemErrorText() {
  return strerrordesc_np(qopLastError());
}

bool QofPath::makeAbsolute() {
  if (!mComponents.empty() && mComponents[0] == qofRootSymbol) {
    return true;
  }
  char start[PATH_MAX];
  if (getcwd(start, sizeof start) == nullptr) {
    return setError(QOF_HERE, QOF_ERROR_RUNTIME, QoSymbol("."));
  }
  if (nameCount() > 0 && chdir(text()) != 0) {
    return setError(QOF_HERE, QOF_ERROR_BAD_PATH, symbol());
  }
  char resolved[PATH_MAX];
  bool readBack = getcwd(resolved, sizeof resolved) != nullptr;
  int readError = errno;
  if (chdir(start) != 0) {
    return setError(QOF_HERE, QOF_ERROR_RUNTIME, QoSymbol(start));
  }
  if (!readBack) {
    errno = readError;
    return setError(QOF_HERE, QOF_ERROR_RUNTIME, symbol());
  }
  QofPath absolute(resolved);
  setComponents(absolute.components());
  return setError(QOF_HERE, QOF_ERROR_NONE, QoSymbol());
}

bool QofPath::exists(const QofPath& relative) {
  return notAvailable(*this, relative);
}

u32 QofPath::attributes(const QofPath& relative) {
  notAvailable(*this, relative);
  return QO_NONE;
}

bool QofPath::createDirectory(const QofPath& relative) {
  return notAvailable(*this, relative);
}

bool QofPath::remove(const QofPath& relative, bool, bool) {
  return notAvailable(*this, relative);
}

bool QofPath::copy(const QofPath& source, const QofPath&) {
  return notAvailable(*this, source);
}

bool QofPath::move(const QofPath& source, const QofPath&) {
  return notAvailable(*this, source);
}

bool QofPath::setAttributes(u32, const QofPath& relative, bool) {
  return notAvailable(*this, relative);
}

bool QofPath::setOwner(const char*, const QofPath& relative, bool) {
  return notAvailable(*this, relative);
}

bool QofPath::createFile(const QofPath& relative) {
  return notAvailable(*this, relative);
}

bool QofPath::setCurrentDirectory(const QofPath& relative) {
  return notAvailable(*this, relative);
}

u64 QofPath::modificationTime(const QofPath& relative) {
  notAvailable(*this, relative);
  return 0;
}

bool QofPath::listDirectories(QoVector<QoSymbol>&, const QofPath& relative, bool) {
  return notAvailable(*this, relative);
}

bool QofPath::listFiles(QoVector<QoSymbol>&, const QofPath& relative, bool) {
  return notAvailable(*this, relative);
}

bool QofPath::glob(QoVector<QofDirEntry>&, const QofPath& relative, bool, bool, bool) {
  return notAvailable(*this, relative);
}

bool QofPath::readFile(QoCbuf&, const QofPath& relative, i32) {
  return notAvailable(*this, relative);
}

bool QofPath::writeFile(const QoCbuf&, const QofPath& relative, bool) {
  return notAvailable(*this, relative);
}
