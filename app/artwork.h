// The program's own pictures, drawn in code: the eight tool-bar icons (24 x 24), the
// frame icon (32 x 32) and the start-up splash picture (400 x 400).
#pragma once

#include <wx/bitmap.h>
#include <wx/icon.h>

// The icon of tool-bar button `id` (KERFO_ID_SPEED_DOWN .. KERFO_ID_SPEED_UP).
wxBitmap ToolBarIcon(int id);
wxIcon FrameIcon();
wxBitmap SplashPicture();
