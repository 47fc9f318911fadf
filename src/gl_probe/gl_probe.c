// zentu-gl-probe: opens a GLX context on the display the host is about to use, draws once into a small
// off-screen buffer and prints the GL renderer and version, one to a line. The host runs it as a child before
// it loads any GL itself, so a driver that fails or faults here costs the probe, never the host.
#include <stdio.h>

#include <GL/gl.h>
#include <GL/glx.h>
#include <X11/Xlib.h>

int main(void) {
  Display* display = XOpenDisplay(NULL);
  if (!display) {
    fprintf(stderr, "cannot open the display\n");
    return 2;
  }
  static const int wanted[] = {GLX_DRAWABLE_TYPE, GLX_PBUFFER_BIT, GLX_RENDER_TYPE, GLX_RGBA_BIT,
                               GLX_RED_SIZE,      8,               GLX_GREEN_SIZE,  8,
                               GLX_BLUE_SIZE,     8,               None};
  int count = 0;
  GLXFBConfig* configs = glXChooseFBConfig(display, DefaultScreen(display), wanted, &count);
  if (!configs || count == 0) {
    fprintf(stderr, "no GLX configuration for an off-screen buffer\n");
    return 3;
  }
  static const int size[] = {GLX_PBUFFER_WIDTH, 16, GLX_PBUFFER_HEIGHT, 16, None};
  GLXPbuffer buffer = glXCreatePbuffer(display, configs[0], size);
  GLXContext context = glXCreateNewContext(display, configs[0], GLX_RGBA_TYPE, NULL, True);
  if (!context || !glXMakeContextCurrent(display, buffer, buffer, context)) {
    fprintf(stderr, "cannot make a GLX context current\n");
    return 4;
  }
  // One clear and a finish run the rasteriser itself, not only its loading.
  glClearColor(0.2f, 0.4f, 0.6f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  unsigned char pixel[4] = {0, 0, 0, 0};
  glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
  glFinish();
  const char* renderer = (const char*)glGetString(GL_RENDERER);
  const char* version = (const char*)glGetString(GL_VERSION);
  if (!renderer || !version || pixel[2] < 140) {
    fprintf(stderr, "the context draws nothing\n");
    return 5;
  }
  printf("%s\n%s\n", renderer, version);
  fflush(stdout);
  glXMakeContextCurrent(display, None, None, NULL);
  glXDestroyContext(display, context);
  glXDestroyPbuffer(display, buffer);
  XFree(configs);
  XCloseDisplay(display);
  return 0;
}
