// The drawing layer while the teacher draws over a full-HD capture area that
// already holds 50 shapes: the time of a whole repaint of the layer, of one
// pen move (the segment drawn and its area repainted and flushed), and of an
// undo (the remaining steps drawn again), several runs each.
//
//   bench_drawing_layer [--runs N]

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "overlays/brush_overlay.h"

namespace {

// Delivers the event straight to the layer, so its handler has finished when this returns. A move
// names no button as its cause but reports the left one as held; a release reports none held.
void send(BrushOverlay& layer, QEvent::Type type, QPoint at) {
  QMouseEvent e(type, QPointF(at), QPointF(layer.mapToGlobal(at)), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&layer, &e);
}

// Sorts its own copy and needs at least one sample. The p90 index rounds down: 600 samples give
// index 540, while 3 give index 2, the same as the maximum.
std::string spread(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  char text[160];
  std::snprintf(text, sizeof text, "%.3f (min %.3f, p90 %.3f, max %.3f, samples %zu)", v[v.size() / 2], v.front(),
                v[v.size() * 9 / 10], v.back(), v.size());
  return text;
}

double ms_since(const QElapsedTimer& t) { return static_cast<double>(t.nsecsElapsed()) / 1e6; }

}  // namespace

int main(int argc, char** argv) {
  int runs = 3;
  for (int i = 1; i + 1 < argc; i += 2)
    if (std::string(argv[i]) == "--runs") runs = std::atoi(argv[i + 1]);
  // Qt picks its platform as the application object is built, so this has to come first.
  if (qEnvironmentVariableIsEmpty("DISPLAY")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  std::printf("platform: %s\n", qPrintable(QGuiApplication::platformName()));

  std::vector<double> full, move, undo;
  for (int r = 0; r < runs; ++r) {
    BrushOverlay layer(0, 0, 1920, 1080);
    layer.activate_brush();
    QElapsedTimer waited;
    waited.start();
    // Painting needs an exposed window; after 5 s the run goes on regardless.
    while (!(layer.windowHandle() && layer.windowHandle()->isExposed()) && waited.elapsed() < 5000)
      QApplication::processEvents(QEventLoop::AllEvents, 50);
    layer.set_size(4);
    const char* tools[] = {"rect", "circle", "arrow"};
    for (int i = 0; i < 50; ++i) {
      layer.set_tool(tools[i % 3]);
      // Both remainders keep the shapes inside the layer: the furthest release is at most x 1899,
      // y 1039.
      const QPoint a(40 + (i * 37) % 1700, 40 + (i * 53) % 900);
      send(layer, QEvent::MouseButtonPress, a);
      send(layer, QEvent::MouseMove, a + QPoint(120, 80));
      send(layer, QEvent::MouseButtonRelease, a + QPoint(160, 100));
    }
    // Handles updates left by the shapes, so they don't fall into the first timed repaint.
    QApplication::processEvents();

    for (int i = 0; i < 50; ++i) {
      QElapsedTimer t;
      t.start();
      layer.repaint();
      full.push_back(ms_since(t));
    }

    layer.set_tool("pen");
    send(layer, QEvent::MouseButtonPress, {100, 500});
    QApplication::processEvents();
    // Runs x from 108 to 1700 in a sawtooth of y from 500 to 614, ending at the release point.
    for (int i = 1; i <= 200; ++i) {
      QElapsedTimer t;
      t.start();
      send(layer, QEvent::MouseMove, {100 + i * 8, 500 + (i % 20) * 6});
      // A repaint the move has only scheduled runs here, within the measured time.
      QApplication::processEvents();
      move.push_back(ms_since(t));
    }
    send(layer, QEvent::MouseButtonRelease, {1700, 500});

    QElapsedTimer t;
    t.start();
    // The pen stroke is the latest step. This gives one sample a run.
    layer.undo();
    layer.repaint();
    undo.push_back(ms_since(t));
  }
  std::printf("layer_full_repaint_ms_1920x1080_50_shapes: %s\n", spread(full).c_str());
  std::printf("layer_pen_move_ms_1920x1080_50_shapes: %s\n", spread(move).c_str());
  std::printf("layer_undo_ms_1920x1080_50_steps: %s\n", spread(undo).c_str());
  return 0;
}
