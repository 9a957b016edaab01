/*
 * Shows a frameless start window whose progress bar runs on a timer alone and does not measure any
 * loading. The constructor builds the labels, the bar and a list of steps, then starts the timer;
 * each tick of _advance() shows the next step, and the tick after the last one fills the bar and
 * schedules the close. It needs a running event loop to move.
 */
#include "app/splash_screen.h"

#include <QVBoxLayout>

SplashScreen::SplashScreen() {
  setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool);
  setFixedSize(480, 280);
  // The style sheet's "#SplashScreen" selector matches this object name, so the gradient applies
  // to the window itself and not to its children.
  setObjectName("SplashScreen");
  setStyleSheet(
      "QMainWindow#SplashScreen{background:qlineargradient(x1:0,y1:0,x2:1,y2:1,"
      "stop:0 #1e3a5f,stop:0.5 #2d5a87,stop:1 #1e3a5f);}");

  auto* central = new QWidget(this);
  // The central widget covers the whole window, so it must stay transparent for the gradient to
  // show through.
  central->setAttribute(Qt::WA_TranslucentBackground);
  central->setStyleSheet("background:transparent;");
  setCentralWidget(central);
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(40, 30, 40, 30);
  layout->setSpacing(12);

  auto add_label = [&](const QString& text, const QString& style) {
    auto* label = new QLabel(text, central);
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(style);
    layout->addWidget(label);
    return label;
  };
  add_label("澄枫录屏", "color:#ffffff;font-size:28px;font-weight:bold;background:transparent;");
  add_label("Tavora Recorder", "color:#94a3b8;font-size:14px;background:transparent;");
  layout->addSpacing(16);

  progress_bar = new QProgressBar(central);
  progress_bar->setRange(0, 100);
  progress_bar->setValue(0);
  progress_bar->setTextVisible(true);
  progress_bar->setFormat("%p%");
  progress_bar->setFixedHeight(16);
  progress_bar->setStyleSheet(
      "QProgressBar{border:none;border-radius:8px;background:rgba(255,255,255,0.15);"
      "color:#ffffff;font-size:10px;text-align:center;}"
      "QProgressBar::chunk{border-radius:8px;background:qlineargradient(x1:0,y1:0,x2:1,y2:0,"
      "stop:0 #60a5fa,stop:1 #3b82f6);}");
  layout->addWidget(progress_bar);

  // Kept in a member, unlike the other labels, because _advance() rewrites its text.
  status_label = add_label("正在初始化...", "color:#94a3b8;font-size:11px;background:transparent;");
  layout->addStretch();
  add_label("v1.0", "color:#475569;font-size:10px;background:transparent;");

  // Each entry is a text and the percentage shown with it. The percentages should rise, as they
  // are shown in list order.
  _steps = {{"加载界面组件...", 15},
            {"初始化录制引擎...", 35},
            {"检测音频设备...", 55},
            {"准备视频编解码器...", 75},
            {"启动完成...", 95}};
  _step_idx = 0;

  _timer = new QTimer(this);
  connect(_timer, &QTimer::timeout, this, &SplashScreen::_advance);
  // With five steps the texts appear at about 300, 600, 900, 1200 and 1500 ms, 100% at 1800 ms,
  // and the window closes at about 2100 ms. Another step adds 300 ms.
  _timer->start(300);
}

void SplashScreen::_advance() {
  if (_step_idx < _steps.size()) {
    const auto& [text, percent] = _steps[_step_idx];
    status_label->setText(text);
    progress_bar->setValue(percent);
    ++_step_idx;
    return;
  }
  // Stopped first, so that this final part runs once and only one close is scheduled.
  _timer->stop();
  progress_bar->setValue(100);
  status_label->setText("就绪");
  // Leaves the full bar visible for a moment. With `this` as context the call is dropped if the
  // window is deleted before then.
  QTimer::singleShot(300, this, &QWidget::close);
}
