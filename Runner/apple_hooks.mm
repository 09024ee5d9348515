#import <Foundation/Foundation.h>
#import <UserNotifications/UserNotifications.h>

#include <memory>
#include <string>
#include <string_view>

#include "apple_host.h"

#if ANVILO_HAVE_SPARKLE
#import <Sparkle/Sparkle.h>
#endif

namespace anvilo {
namespace {

NSString* text(std::string_view value) {
  return [[NSString alloc] initWithBytes:value.data()
                                  length:value.size()
                                encoding:NSUTF8StringEncoding];
}

// Desktop notifications through the system's notification centre. The first
// set-up asks the user once; a refusal only means nothing shows, so neither
// the request nor a posting waits for or reports an answer.
class NativeNotificationPlatform : public NotificationPlatform {
 public:
  bool setUp(std::string_view) override {
    UNUserNotificationCenter* centre = [UNUserNotificationCenter currentNotificationCenter];
    [centre
        requestAuthorizationWithOptions:(UNAuthorizationOptionAlert | UNAuthorizationOptionSound)
                      completionHandler:^(BOOL, NSError*){
                      }];
    return true;
  }

  void show(std::string_view title, std::string_view body) override {
    UNMutableNotificationContent* content = [[UNMutableNotificationContent alloc] init];
    content.title = text(title);
    content.body = text(body);
    NSString* identifier = [[NSUUID UUID] UUIDString];
    UNNotificationRequest* request = [UNNotificationRequest requestWithIdentifier:identifier
                                                                          content:content
                                                                          trigger:nil];
    [[UNUserNotificationCenter currentNotificationCenter] addNotificationRequest:request
                                                           withCompletionHandler:nil];
  }
};

#if ANVILO_HAVE_SPARKLE
// The updater reads its feed address and public key from the bundle's
// Info.plist (SUFeedURL, SUPublicEDKey) and shows its own windows.
SPUStandardUpdaterController* updater = nil;
#endif

}  // namespace

HostHooks appleHostHooks() {
  HostHooks hooks;
  hooks.notifications = [] { return std::make_unique<NativeNotificationPlatform>(); };
#if ANVILO_HAVE_SPARKLE
  hooks.startUpdater = [] {
    if (updater != nil) return;
    updater = [[SPUStandardUpdaterController alloc] initWithStartingUpdater:YES
                                                            updaterDelegate:nil
                                                         userDriverDelegate:nil];
  };
  hooks.checkForUpdates = [] {
    if (updater != nil) [updater checkForUpdates:nil];
  };
#endif
  return hooks;
}

}  // namespace anvilo
