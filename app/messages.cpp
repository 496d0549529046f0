/*
 * Routes every kernel log message into a read-only rich text control, and turns the kernel's
 * warning and question hooks into wx message boxes. InstallMessageLog stores the frame that
 * parents the boxes and registers LogSink with the log control as its user pointer. LogSink
 * appends directly on the main thread and queues the message otherwise. append colours the text
 * through MessageLevelColour, then scrolls to the end.
 */
#include "app/messages.h"

#include "kernel/log.h"
#include "sim/gui/wx_text.h"

#include <wx/msgdlg.h>
#include <wx/thread.h>

#include <string>

namespace {

wxWindow *g_boxParent = nullptr;

// Messages of another thread (a run to the end on its worker) are queued to the log
// window's own thread, in their order; a message still queued when the window goes is
// dropped with it.
void LogSink(int level, const char *text, void *user) {
  auto *log = static_cast<KerfoMessagesClass *>(user);
  if (wxThread::IsMain()) {
    log->append(level, text);
    return;
  }
  // The lambda runs later on the main thread, so it captures its own copy of the text rather than
  // the caller's pointer.
  log->CallAfter([log, level, copy = std::string(text)] { log->append(level, copy.c_str()); });
}

void ShowWarningBox(void *parent, const char *text) {
  auto *window = static_cast<wxWindow *>(parent);
  // A null parent falls back to the frame given to InstallMessageLog.
  wxMessageBox(KerfoToWx(text), "Warning", wxOK | wxICON_EXCLAMATION, window ? window : g_boxParent);
}

bool ShowQuestionBox(const char *text, int level) {
  // Level 0 gives "Information" with a question icon, 1 "Warning", and any other value, negative
  // ones included, "Error".
  const char *title = level == 0 ? "Information" : level == 1 ? "Warning" : "Error";
  const long icon = level == 0 ? wxICON_QUESTION : level == 1 ? wxICON_WARNING : wxICON_ERROR;
  return wxMessageBox(KerfoToWx(text), title, wxYES_NO | icon, g_boxParent) == wxYES;
}

} // namespace

KerfoMessagesClass::KerfoMessagesClass(wxWindow *parent)
    : wxTextCtrl(parent, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                 wxTE_MULTILINE | wxTE_READONLY | wxTE_RICH | wxTE_RICH2 | wxTE_WORDWRAP, wxDefaultValidator,
                 "text") {}

bool MessageLevelColour(int level, unsigned char rgb[3]) {
  static const unsigned char kColours[3][3] = {{0, 0, 130}, {100, 100, 0}, {160, 0, 0}};
  if (level < 0 || level > 2) return false;
  for (int k = 0; k < 3; ++k) rgb[k] = kColours[level][k];
  return true;
}

void KerfoMessagesClass::append(int level, const char *text) {
  unsigned char rgb[3];
  if (MessageLevelColour(level, rgb)) SetDefaultStyle(wxTextAttr(wxColour(rgb[0], rgb[1], rgb[2])));
  AppendText(KerfoToWx(text));
  const long last = GetLastPosition();
  // Scrolling to one before the end keeps the last character in view; an empty control gives
  // position 0.
  ShowPosition(last > 0 ? last - 1 : 0);
}

void InstallMessageLog(KerfoMessagesClass *log, wxWindow *frame) {
  g_boxParent = frame;
  if (log) {
    SetLogSink(LogSink, log);
    SetWarningBoxHook(ShowWarningBox);
    SetQuestionBoxHook(ShowQuestionBox);
  } else {
    SetLogSink(nullptr, nullptr);
    SetWarningBoxHook(nullptr);
    SetQuestionBoxHook(nullptr);
  }
}
