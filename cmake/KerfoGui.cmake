# kerfo_gui_setup(): toolkit and OpenGL include paths and definitions for the current
# directory (wx + GL folders only; the core never includes this).
macro(kerfo_gui_setup)
  include(${wxWidgets_USE_FILE})
endmacro()
set(KERFO_GUI_LIBS ${wxWidgets_LIBRARIES} OpenGL::GL OpenGL::GLU)
