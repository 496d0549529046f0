#include "app/display.h"

#include "kernel/data_file.h"
#include "sim/gui/simulation_page_wx.h"

#include <wx/dcclient.h>
#include <wx/panel.h>

// The viewer's canvas takes this pane's place when it is built in; until then the
// pane is an empty panel.
struct KerfoDisplay::Impl {
  wxPanel *panel = nullptr;
};

std::function<void()> &DisplayFrameHook() {
  static std::function<void()> hook;
  return hook;
}

KerfoDisplay::KerfoDisplay(wxWindow *parent) : impl_(std::make_unique<Impl>()) {
  impl_->panel =
      new wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL, "KerfoOGLClass");
  impl_->panel->SetBackgroundColour(*wxBLACK);
  impl_->panel->Bind(wxEVT_PAINT, [this](wxPaintEvent &) {
    wxPaintDC dc(impl_->panel);
    if (DisplayFrameHook()) DisplayFrameHook()();
  });
}

KerfoDisplay::~KerfoDisplay() = default;

wxWindow *KerfoDisplay::window() const { return impl_->panel; }
void KerfoDisplay::showPage(KerfoSimulationClass *page) {}
void KerfoDisplay::restoreView(KerfoSimulationClass *page, bool force) {}
void KerfoDisplay::resetView(KerfoSimulationClass *page, int preset) {}
void KerfoDisplay::invalidatePage(KerfoSimulationClass *page) { refresh(); }
void KerfoDisplay::invalidateTileLists() {}
int KerfoDisplay::frameSkip() const { return 10; }
void KerfoDisplay::setUseDisplayLists(bool on) {}
void KerfoDisplay::refresh() { impl_->panel->Refresh(false); }
void KerfoDisplay::pageDestroyed(KerfoSimulationClass *page) {}
void KerfoDisplay::setStatusHook(std::function<void(const wxString &)> hook) {}
GeomObject *KerfoDisplay::LoadGeometry(const std::string &path) { return ReadDataFile(path.c_str()); }
