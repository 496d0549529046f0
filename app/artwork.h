// The program's own pictures, drawn in code: the tool-bar icons (24 x 24), the
// frame icon (32 x 32) and the start-up splash picture (400 x 400).
#pragma once

#include <wx/bitmap.h>
#include <wx/icon.h>

// The icon of tool-bar button `id` (KERFO_ID_SPEED_DOWN .. KERFO_ID_SPEED_UP, and the
// comparison toggle KERFO_ID_COMPARE_PART).
wxBitmap ToolBarIcon(int id);
wxIcon FrameIcon();
wxBitmap SplashPicture();
