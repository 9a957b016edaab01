/*
 * Builds the watermark dialog and keeps its live preview in step with the input fields. The fields
 * themselves hold most of the choice; the colour is kept as text in selected_color_hex and the
 * place in the preview widget. _update_preview() reads these together, redraws, reports characters
 * that cannot be shown and fits the dialog's height to that report. A caller can fill the fields
 * before exec(), but after writing selected_color_hex directly it has to call _update_preview()
 * itself, as no signal follows that write. get_settings() gathers the result once the dialog is
 * accepted.
 */
#include "dialogs/watermark_dialog.h"

#include <QColorDialog>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>

#include "app/fa_icon.h"
#include "app/resources.h"
#include "recording/watermark.h"

namespace {

const char* const kRowLabelStyle = "font-size: 13px; color: #374151; font-weight: 500;";

// The arrow images have relative paths, so the constructor passes this sheet through
// fix_icon_paths() before setting it.
const char* const kSpinStyle =
    "QSpinBox { padding: 5px 4px; border: 1px solid #d1d5db; border-radius: 4px; font-size: 13px; min-height: 26px; "
    "background: white; }"
    "QSpinBox::up-button { subcontrol-origin: content; subcontrol-position: top right; width: 16px; border: none; "
    "background: transparent; margin: 0 2px 0 0; }"
    "QSpinBox::down-button { subcontrol-origin: content; subcontrol-position: bottom right; width: 16px; border: "
    "none; background: transparent; margin: 0 2px 0 0; }"
    "QSpinBox::up-arrow { image: url(icons/arrow_up.png); width: 8px; height: 6px; }"
    "QSpinBox::down-arrow { image: url(icons/arrow_down_spin.png); width: 8px; height: 6px; }"
    "QSpinBox::up-button:hover { background: rgba(0,0,0,0.05); border-radius: 2px; }"
    "QSpinBox::down-button:hover { background: rgba(0,0,0,0.05); border-radius: 2px; }";

// The hex text is compared as a string, so it must be lower case with six digits: the recording
// page rebuilds a stored colour in that form to find the button to check.
struct Preset {
  const char* hex;
  const char* tip;
};
const Preset kPresets[] = {{"#ffffff", "白色"}, {"#000000", "黑色"}, {"#ef4444", "红色"}, {"#3b82f6", "蓝色"},
                           {"#22c55e", "绿色"}, {"#eab308", "黄色"}, {"#6b7280", "灰色"}};

// The fixed width makes the fields of successive rows start at the same x; the label belongs to
// `parent`.
QLabel* row_label(const char* text, int width, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setStyleSheet(kRowLabelStyle);
  label->setFixedWidth(width);
  return label;
}

// The characters, each a whole character (an emoji is two UTF-16 units)
// with its code point beside it, on the same line (a character that no font
// has shows as a box here too); parted by the enumeration comma.
QString unshown_list(const QString& characters) {
  QStringList each;
  for (char32_t ch : characters.toStdU32String()) {
    // The no-break space keeps the pair together when the word-wrapping label breaks the list.
    each << QString::fromStdU32String(std::u32string(1, ch)) + QChar(0x00A0) + code_point_name(ch);
  }
  return each.join("、");
}

// The size without a problem line; _update_preview() adds to the height and derives the label's
// width from kDialogWidth.
constexpr int kDialogWidth = 420;
constexpr int kDialogHeight = 530;

}  // namespace

bool WatermarkSettingsDialog::font_installed(const QString& name) {
  return find_named_watermark_font(name, platform::find_font_family).has_value();
}

// Initial values are set before the change signals are connected, so no handler runs while widgets
// of later rows are still missing. Keep that order when adding a field.
WatermarkSettingsDialog::WatermarkSettingsDialog(QWidget* parent, const FontAvailable& available) : QDialog(parent) {
  // Held as a replaceable function, so that a colour can be supplied without opening the modal
  // chooser; an invalid colour means cancelled.
  choose_color = [](const QColor& initial, QWidget* p, const QString& title) {
    return QColorDialog::getColor(initial, p, title);
  };
  setWindowTitle("水印设置");
  setFixedSize(kDialogWidth, kDialogHeight);
  setStyleSheet("background-color: #f9fafb;");
  auto* layout = new QVBoxLayout;
  layout->setSpacing(12);
  layout->setContentsMargins(20, 20, 20, 15);

  auto* title = new QLabel("水印预览", this);
  title->setStyleSheet("font-size: 14px; color: #374151; font-weight: 600; margin-bottom: 4px;");
  layout->addWidget(title);
  preview_widget = new WatermarkPreviewWidget(this);
  layout->addWidget(preview_widget, 0, Qt::AlignCenter);
  auto* hint = new QLabel("← 拖动文字调整位置", this);
  hint->setStyleSheet("font-size: 11px; color: #9ca3af; margin-bottom: 6px;");
  layout->addWidget(hint);
  // Under the hint, the dialog's width: a long list of characters takes
  // more lines, and the dialog grows by them (see _update_preview).
  problem_label = new QLabel(this);
  problem_label->setStyleSheet("font-size: 11px; color: #dc2626; margin-bottom: 6px;");
  problem_label->setWordWrap(true);
  // Hidden, it takes neither height nor spacing in the layout, which the base height of the dialog
  // counts on.
  problem_label->hide();
  layout->addWidget(problem_label);
  auto* line = new QFrame(this);
  line->setFrameShape(QFrame::HLine);
  line->setStyleSheet("background-color: #e5e7eb;");
  line->setFixedHeight(1);
  layout->addWidget(line);

  auto* text_row = new QHBoxLayout;
  text_row->addWidget(row_label("水印文字:", 65, this));
  text_input = new QLineEdit(this);
  text_input->setPlaceholderText("请输入水印文字");
  text_input->setStyleSheet(
      "QLineEdit { padding: 5px 8px; border: 1px solid #d1d5db; border-radius: 4px; font-size: 13px; min-height: "
      "26px; background: white; }"
      "QLineEdit:focus { border: 1px solid #3b82f6; }");
  text_row->addWidget(text_input);
  connect(text_input, &QLineEdit::textChanged, this, [this] { _on_preview_update(); });
  layout->addLayout(text_row);

  auto* font_row = new QHBoxLayout;
  font_row->addWidget(row_label("字体选择:", 65, this));
  font_combo = new QComboBox(this);
  font_combo->setFixedHeight(28);
  font_combo->setEditable(true);
  // The line edit exists only once the box is editable. Being read-only, it keeps the user to the
  // listed names; the current text is empty when no font was listed.
  font_combo->lineEdit()->setReadOnly(true);
  for (const QString& name : WATERMARK_FONT_NAMES) {
    // Fonts left out shift the indexes, so an entry has to be found by its text and not by its
    // place in WATERMARK_FONT_NAMES.
    if (available(name)) font_combo->addItem(name);
  }
  // The first of these that is listed wins; with neither, the box stays on its first entry, which
  // Qt selected when it was added.
  for (const char* preferred : {"微软雅黑", "黑体"}) {
    const int at = font_combo->findText(preferred);
    if (at >= 0) {
      font_combo->setCurrentIndex(at);
      break;
    }
  }
  font_row->addWidget(font_combo);
  connect(font_combo, &QComboBox::currentIndexChanged, this, [this] { _on_preview_update(); });
  layout->addLayout(font_row);

  auto* size_row = new QHBoxLayout;
  size_row->addWidget(row_label("字体大小:", 65, this));
  size_spin = new QSpinBox(this);
  // The range also clamps values set from code: a stored size of 60 would become 48.
  size_spin->setRange(10, 48);
  size_spin->setValue(16);
  size_spin->setStyleSheet(fix_icon_paths(kSpinStyle));
  connect(size_spin, &QSpinBox::valueChanged, this, [this] { _on_preview_update(); });
  size_row->addWidget(size_spin);
  size_row->addSpacing(12);
  size_row->addWidget(row_label("透明度:", 50, this));
  opacity_slider = new QSlider(Qt::Horizontal, this);
  // In percent; the preview and get_settings() divide by 100, giving 0.1 to 1.0.
  opacity_slider->setRange(10, 100);
  opacity_slider->setValue(80);
  opacity_slider->setFixedWidth(100);
  opacity_slider->setStyleSheet(
      "QSlider::groove:horizontal { height: 5px; background: #e5e7eb; border-radius: 3px; }"
      "QSlider::handle:horizontal { background: #3b82f6; width: 14px; height: 14px; border-radius: 7px; margin: -5px "
      "0; }");
  size_row->addWidget(opacity_slider);
  // Must agree with the slider's starting value, which was set before the label was connected to
  // it.
  opacity_value_label = new QLabel("80%", this);
  opacity_value_label->setStyleSheet("font-size: 12px; color: #6b7280; min-width: 32px;");
  size_row->addWidget(opacity_value_label);
  connect(opacity_slider, &QSlider::valueChanged, this, [this](int value) {
    opacity_value_label->setText(QString("%1%").arg(value));
    _on_preview_update();
  });
  layout->addLayout(size_row);

  auto* color_row = new QHBoxLayout;
  color_row->addWidget(row_label("字体颜色:", 65, this));
  selected_color_hex = "#ffffff";
  for (const Preset& preset : kPresets) {
    const QString hex = preset.hex;
    // White gets a grey border, since a transparent one would let it fade into the dialog's almost
    // white background.
    const bool white = hex == "#ffffff";
    auto* b = new QPushButton(this);
    b->setFixedSize(28, 28);
    b->setCursor(Qt::PointingHandCursor);
    b->setProperty("color_hex", hex);
    b->setToolTip(preset.tip);
    // A click toggles the button by itself, so a second click would uncheck the current colour;
    // _select_color() runs afterwards and checks it again, and unchecks the others, as no button
    // group does so.
    b->setCheckable(true);
    b->setStyleSheet(QString("QPushButton { background-color: %1; border: 2px solid %2; border-radius: 4px; }"
                             "QPushButton:checked { border: 2px solid #3b82f6; }"
                             "QPushButton:hover { border: 2px solid %3; }")
                         .arg(hex, white ? "#d1d5db" : "transparent", white ? "#3b82f6" : "#93c5fd"));
    // `hex` is captured by value because it is gone after this pass of the loop.
    connect(b, &QPushButton::clicked, this, [this, hex] { _select_color(hex); });
    color_buttons.push_back(b);
    color_row->addWidget(b);
  }
  // Not put into color_buttons: it has no colour of its own and is not checkable.
  custom_color_btn = new QPushButton(this);
  custom_color_btn->setFixedSize(28, 28);
  custom_color_btn->setCursor(Qt::PointingHandCursor);
  custom_color_btn->setIcon(fa_icon("fa5s.palette", Qt::white));
  custom_color_btn->setIconSize(QSize(16, 16));
  custom_color_btn->setToolTip("自定义颜色");
  custom_color_btn->setStyleSheet(
      "QPushButton { background: qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 #ef4444, stop:0.5 #3b82f6, stop:1 "
      "#22c55e); border: 2px solid #d1d5db; border-radius: 4px; }"
      "QPushButton:hover { border: 2px solid #3b82f6; }");
  connect(custom_color_btn, &QPushButton::clicked, this, &WatermarkSettingsDialog::_pick_custom_color);
  color_row->addWidget(custom_color_btn);
  color_row->addStretch();
  layout->addLayout(color_row);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  auto* cancel = new QPushButton("取消", this);
  cancel->setFixedSize(70, 32);
  cancel->setStyleSheet(
      "QPushButton { background-color: #f3f4f6; color: #374151; border: 1px solid #d1d5db; border-radius: 5px; "
      "font-size: 13px; }"
      "QPushButton:hover { background-color: #e5e7eb; }");
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  buttons->addWidget(cancel);
  auto* ok = new QPushButton("确定", this);
  ok->setFixedSize(70, 32);
  ok->setStyleSheet(
      "QPushButton { background-color: #3b82f6; color: white; border: none; border-radius: 5px; font-size: 13px; }"
      "QPushButton:hover { background-color: #2563eb; }");
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  buttons->addWidget(ok);
  layout->addLayout(buttons);
  // No button is pressed by Enter: a push button in a dialog is an automatic
  // default, and the dialog would press the first one (the white preset) or
  // the focused one when Enter or Return ends the typing in a field.
  for (QPushButton* b : findChildren<QPushButton*>()) b->setAutoDefault(false);

  // Comes before the first update, which may ask layout() for its margins and spacing.
  setLayout(layout);
  _update_preview();
}

void WatermarkSettingsDialog::_update_preview() {
  // The sample text stands in for an empty field in the preview alone; get_settings() still
  // returns the empty text, and the recording page then fills in its default.
  const QString text = text_input->text().isEmpty() ? QStringLiteral("水印预览") : text_input->text();
  // Has to precede the questions below, which are about the text and font just handed over.
  preview_widget->set_watermark(text, size_spin->value(), hex_to_rgb(selected_color_hex),
                                opacity_slider->value() / 100.0, font_combo->currentText());
  const QString unshown = preview_widget->unshown_characters();
  // Two degrees of trouble: text that cannot be drawn at all means no watermark, for want of a
  // font or for the reason the preview gives; otherwise the characters without a font are listed
  // as a warning.
  if (!preview_widget->text_drawable()) {
    problem_label->setText(preview_widget->text_lacks_font() ? QString("没有能显示这段文字的字体，视频中不会有水印。")
                                                             : preview_widget->text_problem() + "，视频中不会有水印。");
  } else if (!unshown.isEmpty()) {
    problem_label->setText("以下字符没有可用的字体: " + unshown_list(unshown));
  }
  // The same two cases as above. With neither, the label keeps its old text, so it must be hidden.
  problem_label->setVisible(!preview_widget->text_drawable() || !unshown.isEmpty());
  // Room for the line, below the preview and the hint: the dialog grows by
  // what its lines need and shrinks back when they go.
  int room = 0;
  // isVisible() would be false here before the dialog is shown, as in the constructor;
  // isVisibleTo() tells whether the label will appear with it.
  if (problem_label->isVisibleTo(this)) {
    const QMargins margins = layout()->contentsMargins();
    // The label's width is 420 - 20 - 20 = 380. A label 16 high needs 16 + 12 of spacing, so the
    // dialog becomes 530 + 28 = 558 high.
    room = layout()->spacing() + problem_label->heightForWidth(kDialogWidth - margins.left() - margins.right());
  }
  setFixedSize(kDialogWidth, kDialogHeight + room);
}

void WatermarkSettingsDialog::_select_color(const QString& hex_color) {
  selected_color_hex = hex_color;
  for (QPushButton* b : color_buttons) b->setChecked(b->property("color_hex").toString() == hex_color);
  _update_preview();
}

void WatermarkSettingsDialog::_pick_custom_color() {
  const QColor chosen = choose_color(QColor(selected_color_hex), this, "选择字体颜色");
  // Cancelled: the colour and the checked preset stay as they were.
  if (!chosen.isValid()) return;
  selected_color_hex = chosen.name();
  // No preset stays checked, even if the chosen colour equals one; reopening the dialog from the
  // recording page does check the match.
  for (QPushButton* b : color_buttons) b->setChecked(false);
  _update_preview();
}

// Expects six hex digits, with or without "#": "#3b82f6" gives 59, 130, 246. A pair that is
// missing or not hexadecimal gives 0.
std::tuple<int, int, int> WatermarkSettingsDialog::hex_to_rgb(const QString& hex_color) {
  QString digits = hex_color;
  while (digits.startsWith('#')) digits.remove(0, 1);
  return {digits.mid(0, 2).toInt(nullptr, 16), digits.mid(2, 2).toInt(nullptr, 16), digits.mid(4, 2).toInt(nullptr, 16)};
}

// Reads the widgets, so it works after exec() for as long as the dialog object lives. The position
// is a ratio of the preview's size, which the recording page multiplies by preview_w and preview_h
// to restore it.
WatermarkOptions WatermarkSettingsDialog::get_settings() const {
  WatermarkOptions o;
  const auto [x, y] = preview_widget->get_position_ratio();
  o.text = text_input->text();
  o.pos_x = x;
  o.pos_y = y;
  o.font_size = size_spin->value();
  o.opacity = opacity_slider->value() / 100.0;
  o.color = hex_to_rgb(selected_color_hex);
  o.font = font_combo->currentText();
  return o;
}
