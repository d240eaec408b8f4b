/*
 * Keeps the list of recently opened files and the last used folders in the settings, and shows the
 * files in the menu. The stored list is the single source of truth: changes go through
 * SaveRecentFiles, which writes it and then has ShowRecentFiles rebuild the menu lines from it. A
 * menu command is therefore just an index into the list as it stands. Choosing a line leads
 * through OpenRecentFile to OpenChosenFiles, whose successful open calls AddRecentFile and so
 * moves the file to the top.
 */
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "shell/desktop.h"
#include "shell/shell.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kMenuPathChars = 60;

// A path for a menu line: whole when short, else its start and its file name
// around "..." (cut at separators, so no character is split).
std::string MenuPath(const std::string& path) {
  if (path.size() <= kMenuPathChars) return path;
  size_t nameAt = path.rfind('/');
  // There is no folder part that could be left out, so such a path is returned whole even when it
  // is too long.
  if (nameAt == std::string::npos || nameAt == 0) return path;
  std::string head;
  size_t at = 0;
  for (;;) {
    size_t next = path.find('/', at + 1);
    if (next == std::string::npos || next >= nameAt) break;
    // Counts the start up to this separator, four characters for "/..." and the name with its
    // slash. With 70 characters and the last slash at 61 the name part takes 9, so the cut may
    // fall at 47 at the latest: 47 + 4 + 9 = 60. The first folder is kept even if it alone exceeds
    // the limit.
    if (next + 4 + (path.size() - nameAt) > kMenuPathChars && at > 0) break;
    at = next;
  }
  std::string shown(path, 0, at);
  // When no separator lies between the start and the name, nothing of the start is kept and the
  // line reads ".../name".
  shown.append(at == 0 ? "..." : "/...");
  shown.append(path, nameAt, std::string::npos);
  return shown;
}

// A menu shows "&&" as one ampersand.
std::string MenuText(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '&') out += '&';
    out += c;
  }
  return out;
}

void SaveRecentFiles(const std::vector<std::string>& files) {
  // Must be stored first, because ShowRecentFiles reads the list back from the settings.
  SetSettingList(SETTING_RECENT, files);
  ShowRecentFiles(gShell.mainWindow);
}

}  // namespace

std::vector<std::string> RecentFiles() {
  std::vector<std::string> files = GetSettingList(SETTING_RECENT);
  // The stored list is not taken as it comes: empty entries are dropped and the length is cut to
  // what the menu has commands for.
  files.erase(std::remove(files.begin(), files.end(), std::string()), files.end());
  if (files.size() > RECENT_FILES) files.resize(RECENT_FILES);
  return files;
}

void AddRecentFile(const std::string& path) {
  std::vector<std::string> files = RecentFiles();
  // Removing the path before putting it in front moves a known file to the top instead of listing
  // it twice. Paths are compared as text.
  files.erase(std::remove(files.begin(), files.end(), path), files.end());
  files.insert(files.begin(), path);
  if (files.size() > RECENT_FILES) files.resize(RECENT_FILES);
  SaveRecentFiles(files);
}

void ShowRecentFiles(Window* window) {
  if (!window) return;
  DeleteMenuItem(window, CMD_RECENT_SEPARATOR);
  // All lines are removed first, whatever the list holds now, so none is left over when the list
  // has become shorter.
  for (int i = 0; i < RECENT_FILES; i++) DeleteMenuItem(window, CMD_RECENT_FIRST + i);
  std::vector<std::string> files = RecentFiles();
  if (files.empty()) return;
  InsertMenuItem(window, CMD_CLOSE, CMD_RECENT_SEPARATOR, nullptr);
  int after = CMD_RECENT_SEPARATOR;
  for (size_t i = 0; i < files.size(); i++) {
    const int command = CMD_RECENT_FIRST + static_cast<int>(i);
    char number[8];
    std::snprintf(number, sizeof number, "&%d ", static_cast<int>(i + 1));
    // Shortened before the ampersands are doubled, so the limit applies to the characters shown
    // and the cut cannot split a pair.
    std::string text = number + MenuText(MenuPath(files[i]));
    InsertMenuItem(window, after, command, text.c_str());
    after = command;
  }
}

int IsRecentCommand(int command) { return command >= CMD_RECENT_FIRST && command < CMD_RECENT_FIRST + RECENT_FILES; }

void OpenRecentFile(Window* window, int command) {
  std::vector<std::string> files = RecentFiles();
  const size_t index = static_cast<size_t>(command - CMD_RECENT_FIRST);
  // The index is only meaningful once the command is known to be in range, and the list may hold
  // fewer files than there are commands.
  if (!IsRecentCommand(command) || index >= files.size()) return;
  // A copy, because the erase below changes the element and the message still needs the path.
  const std::string path = files[index];
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) {
    files.erase(files.begin() + static_cast<std::ptrdiff_t>(index));
    SaveRecentFiles(files);
    std::string text = "Could not find " + path + "\nIt has been taken off the recent files.";
    DisplayMessage(MSG_ERROR, text.c_str());
    return;
  }
  OpenChosenFiles(window, {path}, 1);
}

std::string RememberedFolder(const char* key) {
  std::string folder = GetSetting(key);
  std::error_code ec;
  // A folder that has since been removed counts as none, which lets callers fall back to another.
  if (folder.empty() || !fs::is_directory(folder, ec)) return {};
  return folder;
}

void RememberFolderOf(const char* key, const std::string& path) {
  std::error_code ec;
  fs::path p = fs::absolute(path, ec);
  if (ec) return;
  // A folder is kept as it is; for a file, or a path that does not exist yet, the folder above it
  // is kept.
  std::string folder = fs::is_directory(p, ec) ? p.string() : p.parent_path().string();
  if (!folder.empty()) SetSetting(key, folder);
}
