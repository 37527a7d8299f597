# The drawing yardstick of tools/frame_cpu.py talks to SDL and OpenGL directly.
target_link_libraries(sdl_quads PRIVATE PkgConfig::SDL OpenGL::GL)
