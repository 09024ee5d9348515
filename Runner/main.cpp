#include "main.h"

#ifdef __APPLE__
#include "apple_host.h"
#endif

int main(int argc, char** argv) {
#ifdef __APPLE__
  // Before the application object exists, so that Qt's own delegate takes
  // ours in for what it does not answer itself.
  anvilo::installAppDelegate();
  return anvilo::startApp(argc, argv, anvilo::appleHostHooks());
#else
  return anvilo::startApp(argc, argv);
#endif
}
