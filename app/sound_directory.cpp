#include "app/sound_directory.h"

#include "libs/qof/src/qof_confined.h"

SoundDirectory::SoundDirectory(QoSymbol directory)
    : mDirectory(directory.isEmpty() ? QoSymbol(".") : directory, QOF_ARCHIVE_AWARE) {}

bool SoundDirectory::readFile(QoCbuf& buffer, QoSymbol rel) {
  buffer.clear();
  // Sample names come from packs: one that climbs out of the data directory is refused.
  QofPath sample(rel);
  if (rel.isEmpty() || !qofIsConfinedRelative(sample)) {
    mErrorText = "Bad path";
    return false;
  }
  if (!mDirectory.readFile(buffer, sample)) {
    buffer.clear();
    mErrorText = mDirectory.errorText();
    return false;
  }
  mErrorText = "No Error";
  return true;
}
