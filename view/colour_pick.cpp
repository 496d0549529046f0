/*
 * Backs the colour buttons: PickColour opens the system colour dialog on the current colour and
 * offers the shades from ColourRamp as its sixteen custom colours, and ShowColorOnButton paints a
 * button with a colour and a label that stays readable on it.
 */
#include "view/colour_pick.h"

#include <algorithm>
#include <wx/button.h>
#include <wx/colordlg.h>

void ColourRamp(const int colour[3], int ramp[16][3]) {
  // Shades scale by the largest component, so shade 15 brings it to 255. For example, (200, 100,
  // 0) gives (255, 127, 0) at shade 15 and (85, 42, 0) at shade 5.
  const int m = std::max({colour[0], colour[1], colour[2]});
  for (int i = 0; i < 16; ++i)
    for (int k = 0; k < 3; ++k)
      // Integer arithmetic: shade 15 reaches 255 exactly (no 254.999 truncated to 254).
      ramp[i][k] = m > 0 ? static_cast<int>(static_cast<long>(i) * colour[k] * 255 / (15L * m)) : 0;
}

bool PickColour(wxWindow *parent, int colour[3]) {
  wxColourData data;
  data.SetChooseFull(true);
  data.SetColour(wxColour(colour[0], colour[1], colour[2]));
  int ramp[16][3];
  ColourRamp(colour, ramp);
  for (int i = 0; i < 16; ++i) data.SetCustomColour(i, wxColour(ramp[i][0], ramp[i][1], ramp[i][2]));
  wxColourDialog dialog(parent, &data);
  if (dialog.ShowModal() != wxID_OK) return false;
  const wxColour chosen = dialog.GetColourData().GetColour();
  if (!chosen.IsOk()) return false;
  colour[0] = chosen.Red();
  colour[1] = chosen.Green();
  colour[2] = chosen.Blue();
  return true;
}

void ShowColorOnButton(const int colour[3], wxButton *button) {
  if (!button) return;
  button->SetBackgroundColour(wxColour(colour[0], colour[1], colour[2]));
  // The label colour is chosen by a threshold on the component sum: (128, 128, 128) sums to 384
  // and gets black, while (120, 120, 120) sums to 360 and gets white.
  button->SetForegroundColour(colour[0] + colour[1] + colour[2] < 375 ? *wxWHITE : *wxBLACK);
  button->Refresh();
}
