#import <AppKit/AppKit.h>

#include "apple_host.h"

// The application delegate. Qt installs its own delegate when the application
// object is made and passes every message it does not answer on to a delegate
// that was there before it, so this one only adds the two answers below.
@interface AppDelegate : NSObject <NSApplicationDelegate>
@end

@implementation AppDelegate

- (BOOL)applicationShouldTerminateAfterLastWindowClosed:(NSApplication*)sender {
  return YES;
}

- (BOOL)applicationSupportsSecureRestorableState:(NSApplication*)app {
  return YES;
}

@end

namespace anvilo {

void installAppDelegate() {
  // AppKit holds its delegate weakly; this reference keeps it for the
  // process.
  static AppDelegate* delegate = [[AppDelegate alloc] init];
  [[NSApplication sharedApplication] setDelegate:delegate];
}

}  // namespace anvilo
