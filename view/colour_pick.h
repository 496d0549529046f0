// The colour buttons of the parameter dialogs: the system colour dialog opened on a
// colour with a ramp of its shades as custom colours, and a button painted in a colour.
// Colours are three ints 0..255. GUI thread only.
#pragma once

class wxButton;
class wxWindow;

// The 16 custom colours offered with `colour`: shade i (0..15) is colour x i x 255 /
// (15 x max(r, g, b)), truncated, so shade 0 is black and shade 15 has its largest
// component at 255. Black gives sixteen blacks.
void ColourRamp(const int colour[3], int ramp[16][3]);

// Opens the colour dialog (modal, over `parent`) on `colour` with its ramp; true and
// `colour` replaced when the user confirmed a colour.
bool PickColour(wxWindow *parent, int colour[3]);

// The button's background := the colour; its label white when r + g + b < 375, else
// black.
void ShowColorOnButton(const int colour[3], wxButton *button);
