#include "build_config.h"
#include "platform_mac.h"

int main() {
  @autoreleasepool {
    tarn::setup::MacPlatform platform;
    tarn::setup::SetupController controller(platform, std::string(tarn::config::extensionsPage),
                                            tarn::config::developmentMark);
    platform.attach(controller);
    platform.run();
  }
  return 0;
}
