// The watermark preview while the user drags the text: the time of each
// repaint that a move of the pointer asks for, over a drag across the
// preview, for a few texts and sizes; and while the user types: the time of
// each change of the text with its repaint.
//
//   bench_watermark_preview [--moves N]

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "dialogs/watermark_preview.h"

namespace {

void send(QWidget* w, QEvent::Type type, QPointF at) {
  QMouseEvent e(type, at, w->mapToGlobal(at), Qt::LeftButton,
                type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(w, &e);
}

}  // namespace

int main(int argc, char** argv) {
  int moves = 300;
  for (int i = 1; i + 1 < argc; i += 2)
    if (std::string(argv[i]) == "--moves") moves = std::atoi(argv[i + 1]);
  if (qEnvironmentVariableIsEmpty("DISPLAY")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  std::printf("platform: %s\n", qPrintable(QGuiApplication::platformName()));

  struct Case {
    const char* name;
    const char* text;
    int size;
  };
  for (const Case& c : {Case{"short_16px", "水印", 16}, Case{"mixed_24px", "测试 Go 123", 24},
                        Case{"long_48px", "澄枫围棋课堂 第十二讲 定式", 48}}) {
    WatermarkPreviewWidget w;
    w.show();
    w.set_watermark(QString::fromUtf8(c.text), c.size, {255, 0, 0}, 0.6);
    w.set_position(20, 20);
    QElapsedTimer waited;
    waited.start();
    while (!(w.windowHandle() && w.windowHandle()->isExposed()) && waited.elapsed() < 5000)
      QApplication::processEvents(QEventLoop::AllEvents, 50);
    QApplication::processEvents();
    send(&w, QEvent::MouseButtonPress, {25, 25});
    std::vector<double> ms;
    for (int i = 0; i < moves; ++i) {
      const double t = static_cast<double>(i) / moves;
      send(&w, QEvent::MouseMove, {25 + 300 * t, 25 + 150 * t});
      QElapsedTimer clock;
      clock.start();
      w.repaint();  // what the move asked for, painted now
      ms.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
    }
    send(&w, QEvent::MouseButtonRelease, {325, 175});
    std::sort(ms.begin(), ms.end());
    std::printf("paint_%s_median_ms: %.3f\n", c.name, ms[ms.size() / 2]);
    std::printf("paint_%s_p95_ms: %.3f\n", c.name, ms[ms.size() * 95 / 100]);
    std::printf("paint_%s_max_ms: %.3f\n", c.name, ms.back());

    // One character more each time, as typed.
    std::vector<double> typed;
    QString text = QString::fromUtf8(c.text);
    for (int i = 0; i < 50; ++i) {
      text += QChar(i % 2 ? u'课' : u'a');
      QElapsedTimer clock;
      clock.start();
      w.set_watermark(text, c.size, {255, 0, 0}, 0.6);
      w.repaint();
      typed.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
    }
    std::sort(typed.begin(), typed.end());
    std::printf("type_%s_median_ms: %.3f\n", c.name, typed[typed.size() / 2]);
    std::printf("type_%s_max_ms: %.3f\n", c.name, typed.back());
  }
  return 0;
}
