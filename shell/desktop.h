// What fits the program into a desktop: files dropped on the window or named
// on the command line, several files converted as a queue, the recent
// sources in the File menu, the folders kept across runs, and the title's
// percentage while converting.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/messages.h"
#include "platform/window/window.h"

// The recent sources are File menu items after Close, the newest first.
constexpr int RECENT_FILES = 8;
constexpr int CMD_RECENT_SEPARATOR = 100;
constexpr int CMD_RECENT_FIRST = 101;  // up to CMD_RECENT_FIRST + RECENT_FILES - 1

// Settings keys.
constexpr const char* SETTING_RECENT = "recentFiles";
constexpr const char* SETTING_OPEN_FOLDER = "folders/open";
constexpr const char* SETTING_SAVE_FOLDER = "folders/save";
constexpr const char* SETTING_QUEUE_FOLDER = "folders/queue";

enum QueueItemState {
  QUEUE_WAITING,
  QUEUE_CONVERTING,
  QUEUE_DONE,
  QUEUE_FAILED,
  QUEUE_SKIPPED,  // its destination exists and was not to be replaced
  QUEUE_STOPPED,
  QUEUE_NOT_STARTED,  // after a Stop
};

struct QueueItem {
  std::string source;
  std::string destination;  // named when it starts
  QueueItemState state;
  int percent;
  std::string message;  // why it failed or was skipped
};

struct QueueState {
  std::vector<QueueItem> items;
  std::string folder;
  size_t current;
  int running;
  HeldError held;  // the current file's first error
  Window* window;  // the Queue window; null while closed
  int titlePercent;  // the percentage in the title; -1 when none is shown
};

extern QueueState gQueue;

// Queue window controls.
constexpr int IDC_QUEUE_LIST = 30;
constexpr int IDC_QUEUE_SUMMARY = 31;
constexpr int IDC_QUEUE_STOP = 32;

extern const DialogTemplate kQueueDialog;
int QUEUEDLGPROC(Window* dialog, unsigned message, uintptr_t wParam, intptr_t lParam);

// Start-up: the queue empty, the recent sources in the menu, drops accepted.
void DesktopStartUp(Window* window);

// Opens files the user chose, dropped or named on the command line: one as
// the source, several as a queue into a folder the user picks. With
// askToClose an open source is closed first, after the question Open asks.
void OpenChosenFiles(Window* window, const std::vector<std::string>& paths, int askToClose);
// One file as the source, as Open does once its dialog is closed. 0 when it
// could not be opened (reported).
int OpenChosenSource(Window* window, const std::string& path);
// The files named on the command line, as full paths.
std::vector<std::string> CommandLineFiles(int argc, char** argv);

// Converts the files one after another into folder; 0 when none is left to
// start (each file's state says why).
int StartQueue(Window* window, const std::vector<std::string>& paths, const std::string& folder);
int QueueRunning();
// The destination of source in folder: .avi becomes .mov and the other way
// round, in the case of the source's extension.
std::string QueueDestination(const std::string& source, int conversionType, const std::string& folder);
std::string QueueItemText(const QueueItem& item);
std::string QueueSummary();

// Around each slice of conversion steps from the loop: a queue's errors are
// held for its file's state; afterwards the queue moves on and the title
// shows the percentage.
void BeforeStepSlice();
void AfterStepSlice();
// Work waits for the loop (it must not sleep).
int DesktopBusy();

// Recent sources and remembered folders.
std::vector<std::string> RecentFiles();
void AddRecentFile(const std::string& path);
void ShowRecentFiles(Window* window);
int IsRecentCommand(int command);
void OpenRecentFile(Window* window, int command);
// A remembered folder, only while it still exists; empty otherwise.
std::string RememberedFolder(const char* key);
void RememberFolderOf(const char* key, const std::string& path);
