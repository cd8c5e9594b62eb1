#include <gtk/gtk.h>

#include "build_config.h"
#include "platform_gtk.h"

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  tarn::setup::GtkPlatform platform;
  tarn::setup::SetupController controller(platform, std::string(tarn::config::extensionsPage),
                                          tarn::config::developmentMark);
  platform.attach(controller);
  controller.launched();
  gtk_main();
  return 0;
}
