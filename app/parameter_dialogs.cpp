#include "app/parameter_dialogs.h"

#include "app/display.h"
#include "app/main_frame.h"
#include "sim/gui/simulation_page_wx.h"
#include "sim/gui/simulation_param.h"
#include "view/ogl_canvas.h"
#include "view/ogl_param.h"

void InstallParameterDialogs() {
  InstallSimulationParamDialog();
  RenderingDialogHook() = [](KerfoMainFrame *frame) {
    auto *canvas = frame->display() ? dynamic_cast<KerfoOGLClass *>(frame->display()->canvas()) : nullptr;
    if (!canvas) return;
    canvas->OpenRenderingParameters(frame);
    // Each page counts its own steps between repaints: they restart with the new value.
    canvas->paramDialog->frameSkipChanged = [frame](int skip) {
      for (KerfoSimulationClass *page : frame->pages()) page->frameSkip = page->frameSkipCountdown = skip;
    };
  };
}
