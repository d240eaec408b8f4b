// A file chooser for programs that drive the desktop program without a
// person: the first request gets the source, every later one the destination.
#pragma once

#include <string>

#include "platform/window/window.h"

struct ScriptedFiles {
  std::string source;
  std::string destination;
  int asked;
};

inline ScriptedFiles gScriptedFiles;

inline int ChooseScripted(void*, const FileDialogRequest&, std::string* path, std::string* title) {
  *path = gScriptedFiles.asked++ == 0 ? gScriptedFiles.source : gScriptedFiles.destination;
  const size_t slash = path->rfind('/');
  *title = slash == std::string::npos ? *path : path->substr(slash + 1);
  return 1;
}
