/*
 * Shows the help menu at the mouse pointer and, from its two entries, a modal help or about
 * dialog. Each dialog is built afresh when it is opened, so the help text names the shortcut keys
 * set at that moment. Menu and dialogs live on the stack and block in exec(); the widgets inside
 * them are heap objects that their parents delete when the function returns.
 */
#include <QCursor>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/main_window.h"
#include "app/version.h"

namespace {

const char* const kCloseButtonStyle =
    "QPushButton{background-color:#3b82f6;color:white;border:none;border-radius:6px;font-size:14px;}"
    "QPushButton:hover{background-color:#2563eb;}";

// The help text, naming the shortcut keys in use.
QString help_html(const QString& start_key, const QString& stop_key) {
  // The strings behind each `lines` list live as long as the `sections` array, because the list is
  // initialised in place by the array's braces. Filling a Section by later assignment would leave
  // the list dangling.
  struct Section {
    const char* title;
    std::initializer_list<QString> lines;
  };
  // The key names come from settings and end up in rich text, so a key such as "Ctrl+<" has to
  // become "Ctrl+&lt;" to be shown rather than read as markup.
  const QString start_line = QString("• %1 - 开始/暂停录制").arg(start_key.toHtmlEscaped());
  const QString stop_line = QString("• %1 - 停止录制").arg(stop_key.toHtmlEscaped());
  const Section sections[] = {
      {"录制模式",
       {"• 全屏录制 - 录制整个屏幕", "• 自定义区域录制 - 选择特定区域录制",
        "• 自动识别棋盘 - 自动检测围棋棋盘区域", "• 窗口录制 - 选择指定窗口录制",
        "• 录音（纯录音）- 仅录制音频"}},
      {"音频选项",
       {"• 麦克风 - 录制麦克风声音", "• 系统声音 - 录制电脑系统声音",
        "• 混合录音 - 同时录制麦克风和系统声音"}},
      {"水印功能", {"• 支持自定义文字水印", "• 可调整字体、大小、颜色、透明度", "• 可拖动调整水印位置"}},
      {"快捷键", {start_line, stop_line, "• 可在设置中自定义快捷键"}},
      {"视频格式", {"• 支持 MP4/AVI 格式", "• 多种画质选择：流畅/标准/高清/超清"}},
  };
  QString html = "<h3 style=\"color:#1e40af;margin:0 0 8px 0;\">澄枫录屏 - 功能说明</h3>";
  for (const Section& s : sections) {
    const QStringList lines(s.lines);
    // Both values go into one arg() call, which fills %1 and %2 in a single pass. With chained
    // calls a "%2" inside the first value would be replaced as well.
    html += QString("<p style=\"color:#374151;font-size:13px;line-height:1.6;\"><b>%1</b><br>%2</p>")
                .arg(QString::fromUtf8(s.title), lines.join("<br>"));
  }
  return html;
}

// Adds a button at the end of `layout` that closes the dialog and so ends its exec(). The dialog
// owns the button; callers add it last to keep it at the bottom.
QPushButton* add_close_button(QDialog* dialog, QVBoxLayout* layout) {
  auto* close = new QPushButton("关闭", dialog);
  close->setFixedHeight(34);
  close->setStyleSheet(kCloseButtonStyle);
  QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::close);
  layout->addWidget(close);
  return close;
}

}  // namespace

void ScreenRecorderApp::show_help_menu() {
  QMenu menu(this);
  menu.setStyleSheet(
      "QMenu { background-color: #ffffff; border: 1px solid #e5e7eb; border-radius: 8px; padding: 4px; }\n"
      "QMenu::item { padding: 8px 24px; border-radius: 4px; font-size: 13px; color: #374151; }\n"
      "QMenu::item:selected { background-color: #eff6ff; color: #1d4ed8; }");
  menu.addAction("帮助", this, &ScreenRecorderApp::show_help_dialog);
  menu.addAction("关于", this, &ScreenRecorderApp::show_about_dialog);
  // Blocks until an entry is chosen or the menu is dismissed, so the menu outlives its use
  // although it is a local.
  menu.exec(QCursor::pos());
}

void ScreenRecorderApp::show_help_dialog() {
  QDialog dialog(this);
  dialog.setWindowTitle("帮助 - 澄枫录屏");
  dialog.setFixedSize(420, 380);
  dialog.setStyleSheet("background-color: #f9fafb;");
  auto* layout = new QVBoxLayout(&dialog);

  auto* scroll = new QScrollArea(&dialog);
  // Lets the content follow the width of the view, so the label wraps its lines there and only the
  // height needs scrolling.
  scroll->setWidgetResizable(true);
  scroll->setStyleSheet("QScrollArea { border: none; background: transparent; }");
  auto* content = new QWidget(scroll);
  auto* content_layout = new QVBoxLayout(content);
  content_layout->setSpacing(8);
  auto* label = new QLabel(help_html(start_hotkey, stop_hotkey), content);
  label->setObjectName("help_text");
  label->setTextFormat(Qt::RichText);
  label->setWordWrap(true);
  label->setStyleSheet("background:transparent;padding:8px;");
  content_layout->addWidget(label);
  content_layout->addStretch();
  // The content gets its layout and label before it is handed over, as QScrollArea expects; from
  // here on the scroll area owns it.
  scroll->setWidget(content);
  layout->addWidget(scroll);

  add_close_button(&dialog, layout);
  dialog.exec();
}

void ScreenRecorderApp::show_about_dialog() {
  QDialog dialog(this);
  dialog.setWindowTitle("澄枫录屏 - 关于");
  dialog.setFixedSize(360, 280);
  dialog.setStyleSheet("background-color: #f9fafb;");
  auto* layout = new QVBoxLayout(&dialog);
  layout->setAlignment(Qt::AlignCenter);
  layout->setSpacing(12);

  // Captures the dialog and its layout by reference, which is fine as it is called only inside
  // this function. Labels appear in the order of the calls.
  auto add_label = [&](const QString& text, const char* style) {
    auto* label = new QLabel(text, &dialog);
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(style);
    layout->addWidget(label);
  };
  add_label("澄枫录屏", "font-size: 24px; font-weight: bold; color: #1e40af; background: transparent;");
  add_label(QString("版本 ") + VERSION, "font-size: 14px; color: #6b7280; background: transparent;");
  add_label("专业围棋录屏工具", "font-size: 13px; color: #4b5563; background: transparent;");
  add_label("支持多种录制模式\n自定义水印功能\n系统音频采集",
            "font-size: 12px; color: #6b7280; background: transparent; line-height: 1.6;");
  // Takes up the spare height, which pushes the close button to the bottom edge.
  layout->addStretch();

  add_close_button(&dialog, layout);
  dialog.exec();
}
