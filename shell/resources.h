// The program's resources: icon, menu, accelerators and dialog templates.
#pragma once

#include "platform/window/window.h"

extern const char* const kResourceName;  // icon, menu, accelerators and class
extern const char* const kProgramVersion;  // the build's version, e.g. "0.1.0"

extern const MenuEntry kMainMenu[];
extern const Accelerator kAccelerators[];
extern const int kAcceleratorCount;

extern const DialogTemplate kAboutDialog;
extern const DialogTemplate kFileInfoDialog;
extern const DialogTemplate kWarningDialog;

// File Statistics value controls.
constexpr int IDC_FILE = 20;
constexpr int IDC_TYPE = 21;
constexpr int IDC_VIDEO_FORMAT = 22;
constexpr int IDC_VIDEO_LENGTH = 23;
constexpr int IDC_AUDIO_FORMAT = 24;
constexpr int IDC_AUDIO_LENGTH = 25;

// About box lines.
constexpr int IDC_ABOUT_NAME = 11;
constexpr int IDC_ABOUT_PURPOSE = 12;
constexpr int IDC_ABOUT_LICENCE = 13;

void DrawProgramIcon(PaintContext* dc);
