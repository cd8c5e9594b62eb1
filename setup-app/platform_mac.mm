#import <AppKit/AppKit.h>
#import <WebKit/WebKit.h>

#include "platform_mac.h"

namespace {

NSString* toNS(const std::string& text) {
  return [[NSString alloc] initWithBytes:text.data() length:text.size() encoding:NSUTF8StringEncoding];
}

std::optional<std::string> fromNS(NSString* text) {
  // As bytes: a NUL inside the string must not cut it short into a command.
  // A string with a lone surrogate has no UTF-8 form and is no command.
  NSData* bytes = [text dataUsingEncoding:NSUTF8StringEncoding];
  if (!bytes) return std::nullopt;
  return std::string(static_cast<const char*>(bytes.bytes), bytes.length);
}

std::optional<std::string> addressOf(NSURLRequest* request) {
  NSString* url = request.URL.absoluteString;
  return url ? fromNS(url) : std::nullopt;
}

}  // namespace

// Answers AppKit and WebKit for the controller and passes every decision on
// to it.
@interface TarnSetupShell : NSObject <NSApplicationDelegate,
                                      NSWindowDelegate,
                                      WKScriptMessageHandler,
                                      WKNavigationDelegate,
                                      WKUIDelegate,
                                      WKURLSchemeHandler>
@property(nonatomic) tarn::setup::SetupController* controller;
@end

@implementation TarnSetupShell

- (void)applicationDidFinishLaunching:(NSNotification*)notification {
  self.controller->launched();
  // From macOS 14 on, activateIgnoringOtherApps: no longer takes effect.
  if (@available(macOS 14.0, *)) {
    [NSApp activate];
  } else {
    [NSApp activateIgnoringOtherApps:YES];
  }
}

- (BOOL)applicationShouldTerminateAfterLastWindowClosed:(NSApplication*)sender {
  return YES;
}

// Quit from the menu, the Dock or a logout is refused while the worker copies
// the bundle or runs the updater, as the close button is.
- (NSApplicationTerminateReply)applicationShouldTerminate:(NSApplication*)sender {
  return self.controller->installing() ? NSTerminateCancel : NSTerminateNow;
}

// The app restores no state; saying so keeps AppKit from warning about
// insecure restoration.
- (BOOL)applicationSupportsSecureRestorableState:(NSApplication*)app {
  return YES;
}

- (BOOL)windowShouldClose:(NSWindow*)sender {
  return self.controller->windowShouldClose();
}

- (void)userContentController:(WKUserContentController*)userContentController
      didReceiveScriptMessage:(WKScriptMessage*)message {
  std::optional<std::string> body;
  if ([message.body isKindOfClass:[NSString class]]) body = fromNS(message.body);
  self.controller->receiveMessage(message.frameInfo.mainFrame, addressOf(message.frameInfo.request), body);
}

- (void)webView:(WKWebView*)webView
    decidePolicyForNavigationAction:(WKNavigationAction*)action
                    decisionHandler:(void (^)(WKNavigationActionPolicy))decisionHandler {
  bool allow = self.controller->allowNavigation(addressOf(action.request));
  decisionHandler(allow ? WKNavigationActionPolicyAllow : WKNavigationActionPolicyCancel);
}

// Messages are checked for their frame, and no embedded frame loads at all.
- (void)webView:(WKWebView*)webView
    decidePolicyForNavigationResponse:(WKNavigationResponse*)response
                      decisionHandler:(void (^)(WKNavigationResponsePolicy))decisionHandler {
  decisionHandler(response.forMainFrame ? WKNavigationResponsePolicyAllow : WKNavigationResponsePolicyCancel);
}

// No new windows, and no alert, confirm or prompt box: alerts pass, confirm
// answers no, prompt gives null.
- (WKWebView*)webView:(WKWebView*)webView
    createWebViewWithConfiguration:(WKWebViewConfiguration*)configuration
               forNavigationAction:(WKNavigationAction*)action
                    windowFeatures:(WKWindowFeatures*)features {
  return nil;
}

- (void)webView:(WKWebView*)webView
    runJavaScriptAlertPanelWithMessage:(NSString*)message
                      initiatedByFrame:(WKFrameInfo*)frame
                     completionHandler:(void (^)(void))completionHandler {
  completionHandler();
}

- (void)webView:(WKWebView*)webView
    runJavaScriptConfirmPanelWithMessage:(NSString*)message
                        initiatedByFrame:(WKFrameInfo*)frame
                       completionHandler:(void (^)(BOOL))completionHandler {
  completionHandler(NO);
}

- (void)webView:(WKWebView*)webView
    runJavaScriptTextInputPanelWithPrompt:(NSString*)prompt
                              defaultText:(NSString*)defaultText
                         initiatedByFrame:(WKFrameInfo*)frame
                        completionHandler:(void (^)(NSString*))completionHandler {
  completionHandler(nil);
}

// The page scheme: only regular files below the page folder, whole, with the
// page's content policy.
- (void)webView:(WKWebView*)webView startURLSchemeTask:(id<WKURLSchemeTask>)task {
  auto page = tarn::setup::readPage(self.controller->resources(), task.request.URL.absoluteString.UTF8String);
  if (!page) {
    [task didFailWithError:[NSError errorWithDomain:NSURLErrorDomain code:NSURLErrorFileDoesNotExist userInfo:nil]];
    return;
  }
  NSDictionary* headers = @{
    @"Content-Type" : @(page->contentType),
    @"Content-Length" : [NSString stringWithFormat:@"%zu", page->bytes.size()],
    @"Content-Security-Policy" : @(tarn::setup::kPageContentPolicy),
  };
  [task didReceiveResponse:[[NSHTTPURLResponse alloc] initWithURL:task.request.URL
                                                       statusCode:200
                                                      HTTPVersion:@"HTTP/1.1"
                                                     headerFields:headers]];
  [task didReceiveData:[NSData dataWithBytes:page->bytes.data() length:page->bytes.size()]];
  [task didFinish];
}

// Every task is answered at once in startURLSchemeTask, so none is left to stop.
- (void)webView:(WKWebView*)webView stopURLSchemeTask:(id<WKURLSchemeTask>)task {
}

@end

namespace tarn::setup {

struct MacPlatform::Shell {
  TarnSetupShell* delegate = [[TarnSetupShell alloc] init];
  NSWindow* window = nil;
  WKWebView* web = nil;
  NSTimer* timer = nil;
};

MacPlatform::MacPlatform() : shell_(std::make_unique<Shell>()) {}
MacPlatform::~MacPlatform() = default;

namespace {

// The application menu with Hide and Quit, an Edit menu, without which the
// page's text fields take no copy and paste keys, and a Window menu with
// Close, which asks the window as its close button does.
NSMenu* mainMenu() {
  NSString* name = NSProcessInfo.processInfo.processName;
  NSMenu* bar = [[NSMenu alloc] init];
  NSMenu* app = [[NSMenu alloc] init];
  [app addItemWithTitle:[@"Hide " stringByAppendingString:name] action:@selector(hide:) keyEquivalent:@"h"];
  NSMenuItem* others = [app addItemWithTitle:@"Hide Others"
                                      action:@selector(hideOtherApplications:)
                               keyEquivalent:@"h"];
  others.keyEquivalentModifierMask = NSEventModifierFlagCommand | NSEventModifierFlagOption;
  [app addItemWithTitle:@"Show All" action:@selector(unhideAllApplications:) keyEquivalent:@""];
  [app addItem:[NSMenuItem separatorItem]];
  [app addItemWithTitle:[@"Quit " stringByAppendingString:name] action:@selector(terminate:) keyEquivalent:@"q"];
  [bar addItemWithTitle:@"" action:nil keyEquivalent:@""].submenu = app;
  NSMenu* edit = [[NSMenu alloc] initWithTitle:@"Edit"];
  [edit addItemWithTitle:@"Cut" action:@selector(cut:) keyEquivalent:@"x"];
  [edit addItemWithTitle:@"Copy" action:@selector(copy:) keyEquivalent:@"c"];
  [edit addItemWithTitle:@"Paste" action:@selector(paste:) keyEquivalent:@"v"];
  [edit addItemWithTitle:@"Select All" action:@selector(selectAll:) keyEquivalent:@"a"];
  [bar addItemWithTitle:@"Edit" action:nil keyEquivalent:@""].submenu = edit;
  NSMenu* window = [[NSMenu alloc] initWithTitle:@"Window"];
  [window addItemWithTitle:@"Close" action:@selector(performClose:) keyEquivalent:@"w"];
  [window addItemWithTitle:@"Minimize" action:@selector(performMiniaturize:) keyEquivalent:@"m"];
  [bar addItemWithTitle:@"Window" action:nil keyEquivalent:@""].submenu = window;
  NSApp.windowsMenu = window;
  return bar;
}

}  // namespace

void MacPlatform::run() {
  shell_->delegate.controller = controller_;
  NSApplication* app = [NSApplication sharedApplication];
  [app setActivationPolicy:NSApplicationActivationPolicyRegular];
  app.mainMenu = mainMenu();
  app.delegate = shell_->delegate;  // a weak link: shell_ keeps the delegate
  [app run];
}

std::string MacPlatform::bundlePath() { return NSBundle.mainBundle.bundlePath.UTF8String; }

void MacPlatform::createWebView() {
  WKWebViewConfiguration* configuration = [[WKWebViewConfiguration alloc] init];
  configuration.websiteDataStore = [WKWebsiteDataStore nonPersistentDataStore];
  [configuration setURLSchemeHandler:shell_->delegate forURLScheme:@(kPageScheme)];
  [configuration.userContentController addScriptMessageHandler:shell_->delegate
                                                  contentWorld:WKContentWorld.pageWorld
                                                          name:@(page::kMessageHandler)];
  shell_->web = [[WKWebView alloc] initWithFrame:NSZeroRect configuration:configuration];
  shell_->web.navigationDelegate = shell_->delegate;
  shell_->web.UIDelegate = shell_->delegate;
}

void MacPlatform::showWindow(int width, int height, const std::string& title) {
  NSWindowStyleMask style = NSWindowStyleMaskTitled | NSWindowStyleMaskClosable | NSWindowStyleMaskMiniaturizable;
  NSWindow* window = [[NSWindow alloc] initWithContentRect:NSMakeRect(0, 0, width, height)
                                                 styleMask:style
                                                   backing:NSBackingStoreBuffered
                                                     defer:NO];
  window.releasedWhenClosed = NO;  // shell_ owns it
  window.title = toNS(title);
  window.delegate = shell_->delegate;
  window.contentView = shell_->web;
  [window center];
  [window makeKeyAndOrderFront:nil];
  shell_->window = window;
}

void MacPlatform::setIcon(const std::string& pngPath) {
  // A missing or unreadable file gives nil: the ordinary icon stays.
  NSApp.applicationIconImage = [[NSImage alloc] initWithContentsOfFile:toNS(pngPath)];
}

void MacPlatform::loadPage(const std::string& url) {
  [shell_->web loadRequest:[NSURLRequest requestWithURL:[NSURL URLWithString:toNS(url)]]];
}

void MacPlatform::runScript(const std::string& script) {
  [shell_->web evaluateJavaScript:toNS(script) completionHandler:nil];
}

void MacPlatform::setClipboardText(const std::string& text) {
  NSPasteboard* pasteboard = NSPasteboard.generalPasteboard;
  [pasteboard clearContents];
  [pasteboard setString:toNS(text) forType:NSPasteboardTypeString];
}

void MacPlatform::terminate() { [NSApp terminate:nil]; }

void MacPlatform::startTimer(double seconds, std::function<void()> tick) {
  tick_ = std::move(tick);
  MacPlatform* platform = this;  // lives until the process ends
  shell_->timer = [NSTimer scheduledTimerWithTimeInterval:seconds
                                                  repeats:YES
                                                    block:^(NSTimer*) {
                                                      platform->tick_();
                                                    }];
}

}  // namespace tarn::setup
