// binrepack-gui: the window of the tool.
#include <QApplication>

#include "ui/main_window.h"

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  binrepack::TForm4 form;
  form.show();
  return application.exec();
}
