// The message log: the "Info" page of the main window's notebook. Every LogMessage of
// the kernel, the NC code, the simulation and the GUI is appended here once the main
// frame exists, coloured by level (Information dark blue, Warning olive, Error dark
// red). WarningBox and QuestionBox become real message boxes.
#pragma once

#include <wx/textctrl.h>

class KerfoMessagesClass : public wxTextCtrl {
public:
  explicit KerfoMessagesClass(wxWindow *parent);
  // Appends `text` in the colour of `level` (levels outside 0..2 keep the colour of the
  // previous message) and scrolls to the end.
  void append(int level, const char *text);
};

// The text colour of a level (0, 1, 2); false for any other level.
bool MessageLevelColour(int level, unsigned char rgb[3]);

// Makes `log` the sink of every LogMessage, and installs the message boxes on `frame`.
// Null restores the standard error stream (and the boxes' non-GUI answers).
void InstallMessageLog(KerfoMessagesClass *log, wxWindow *frame);
