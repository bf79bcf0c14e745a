// quillmerton-gui: the desktop program's entry point.
#include <QApplication>
#include <QLabel>
#include <QMainWindow>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QMainWindow w;
  w.setWindowTitle("Quillmerton");
  auto* label = new QLabel(
      QString::fromUtf8("Откройте файл .qmt: Файл → Открыть (Ctrl+O), или перетащите его в это окно."));
  label->setAlignment(Qt::AlignCenter);
  w.setCentralWidget(label);
  w.resize(900, 600);
  w.show();
  if (qEnvironmentVariableIsSet("QUILLMERTON_SMOKE")) return 0;
  return app.exec();
}
