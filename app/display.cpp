/*
 * Wraps the canvas behind KerfoDisplay and keeps one CoreScenePage per simulation page, so a
 * page's scene survives page switches. Every page call goes through sceneOf before reaching the
 * canvas. pageDestroyed must be called when a page goes away, so that its scene is freed and the
 * canvas stops drawing it.
 */
#include "app/display.h"

#include "sim/gui/simulation_page_wx.h"
#include "view/core_scene_page.h"
#include "view/display_file.h"
#include "view/ogl_canvas.h"

#include <map>
#include <memory>

// One hook shared by every display. Each frame looks it up afresh, so setting it at any time takes
// effect.
std::function<void()> &DisplayFrameHook() {
  static std::function<void()> hook;
  return hook;
}

struct KerfoDisplay::Impl {
  KerfoOGLClass *canvas = nullptr;
  // The scene of each page the canvas has been shown, with the page's imported
  // geometry handed over at every change.
  std::map<KerfoSimulationClass *, std::unique_ptr<CoreScenePage>> scenes;

  CoreScenePage *sceneOf(KerfoSimulationClass *page) {
    if (!page) return nullptr;
    std::unique_ptr<CoreScenePage> &scene = scenes[page];
    if (!scene) scene = std::make_unique<CoreScenePage>(*page);
    // Set at every lookup, not only at creation, so a page's replaced otherGeometry is picked up.
    scene->other = page->otherGeometry.get();
    return scene.get();
  }
};

KerfoDisplay::KerfoDisplay(wxWindow *parent) : impl_(std::make_unique<Impl>()) {
  impl_->canvas = new KerfoOGLClass(parent);
  impl_->canvas->frameDrawnHook = [] {
    if (DisplayFrameHook()) DisplayFrameHook()();
  };
}

KerfoDisplay::~KerfoDisplay() {
  // Detaches the canvas before impl_ destroys the scenes, so the canvas keeps no pointer to a
  // freed scene.
  if (impl_->canvas) impl_->canvas->setPage(nullptr);
}

wxWindow *KerfoDisplay::window() const { return impl_->canvas; }

void KerfoDisplay::showPage(KerfoSimulationClass *page) { impl_->canvas->setPage(impl_->sceneOf(page)); }

void KerfoDisplay::restoreView(KerfoSimulationClass *page, bool force) {
  impl_->canvas->RestorePageView(impl_->sceneOf(page), force);
}

void KerfoDisplay::resetView(KerfoSimulationClass *page, Preset preset) {
  // Autoscale is the fallback for a value the switch does not name.
  ViewPreset view = Autoscale;
  switch (preset) {
  case Preset::Autoscale:
    view = Autoscale;
    break;
  case Preset::Front:
    view = FrontView;
    break;
  case Preset::Right:
    view = RightView;
    break;
  case Preset::Top:
    view = TopView;
    break;
  case Preset::Isometric:
    view = IsometricView;
    break;
  }
  impl_->canvas->ResetView(impl_->sceneOf(page), view);
}

void KerfoDisplay::invalidatePage(KerfoSimulationClass *page) {
  impl_->canvas->InvalidatePageDisplay(impl_->sceneOf(page));
}

void KerfoDisplay::invalidateTileLists() { impl_->canvas->ResetTileLists(); }

int KerfoDisplay::frameSkip() const { return impl_->canvas->frameSkip; }

void KerfoDisplay::setUseDisplayLists(bool on) { impl_->canvas->useDisplayLists = on; }

void KerfoDisplay::refresh() { impl_->canvas->Refresh(false); }

void KerfoDisplay::pageDestroyed(KerfoSimulationClass *page) {
  auto at = impl_->scenes.find(page);
  if (at == impl_->scenes.end()) return;
  // The canvas is cleared first if it shows this scene, because erasing the entry frees the scene.
  if (impl_->canvas->page() == at->second.get()) impl_->canvas->setPage(nullptr);
  impl_->scenes.erase(at);
}

void KerfoDisplay::setStatusHook(std::function<void(const wxString &)> hook) {
  impl_->canvas->statusHook = std::move(hook);
}

GeomObject *KerfoDisplay::LoadGeometry(const std::string &path) { return LoadDisplayFile(path.c_str()); }
