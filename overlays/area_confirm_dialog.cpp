/*
 * Lays out a form prefilled with the proposed width and height, and turns the edited texts back
 * into a rectangle on request. The two buttons merely end the dialog with accept or reject;
 * neither stores a result. `get_rect` parses the fields as they stand when it is called, so the
 * widgets themselves hold the edited size while the constructor's four numbers stay as the
 * fallback.
 */
#include "overlays/area_confirm_dialog.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>

namespace {

// Smaller sizes are raised to this, not refused.
constexpr int kMinSide = 50;

const char* const kCaptionStyle = "font-size: 12px; color: #6b7280;";
const char* const kEditStyle =
    "QLineEdit { padding: 4px 8px; border: 1px solid #d1d5db; border-radius: 4px; font-size: 13px; }";

// A whole number in base 10: blanks around it, at most one sign directly
// before the digits, and small enough to be an int.
std::optional<int> parse_int(const QString& text) {
  const QString t = text.trimmed();
  const qsizetype digits_from = (t.startsWith('+') || t.startsWith('-')) ? 1 : 0;
  // Catches an empty or blank text as well as a lone sign.
  if (t.size() <= digits_from) return std::nullopt;
  // ASCII digits alone pass, so "12.5", "1 200" and "+-5" are refused, while " +640 " gives 640.
  for (qsizetype i = digits_from; i < t.size(); ++i)
    if (t[i].unicode() < u'0' || t[i].unicode() > u'9') return std::nullopt;
  bool ok = false;
  const int value = t.toInt(&ok, 10);
  // Digits that overflow an int end here, such as 99999999999.
  if (!ok) return std::nullopt;
  return value;
}

// Stacks a caption over `value`. The layout comes back without a parent, so the caller has to add
// it to another layout, which then owns it.
QVBoxLayout* column(QWidget* parent, const char* caption, QWidget* value) {
  auto* col = new QVBoxLayout();
  auto* label = new QLabel(caption, parent);
  label->setStyleSheet(kCaptionStyle);
  col->addWidget(label);
  col->addWidget(value);
  return col;
}

}  // namespace

AreaConfirmDialog::AreaConfirmDialog(int x, int y, int w, int h, const QString& title, QWidget* parent)
    : QDialog(parent), x_(x), y_(y), w_(w), h_(h) {
  setWindowTitle(title);
  setFixedSize(300, 150);
  setStyleSheet("background-color: white;");

  auto* layout = new QVBoxLayout(this);
  layout->setSpacing(15);
  layout->setContentsMargins(20, 20, 20, 20);

  auto* info = new QHBoxLayout();
  info->setSpacing(15);
  width_edit = new QLineEdit(QString::number(w), this);
  height_edit = new QLineEdit(QString::number(h), this);
  for (QLineEdit* edit : {width_edit, height_edit}) {
    edit->setFixedWidth(80);
    edit->setStyleSheet(kEditStyle);
  }
  pos_label = new QLabel(QString("(%1, %2)").arg(x).arg(y), this);
  pos_label->setStyleSheet("font-size: 12px; color: #374151;");
  info->addLayout(column(this, "宽度", width_edit));
  info->addLayout(column(this, "高度", height_edit));
  info->addLayout(column(this, "位置", pos_label));
  layout->addLayout(info);

  auto* buttons = new QHBoxLayout();
  buttons->addStretch();
  auto* cancel = new QPushButton("取消", this);
  cancel->setStyleSheet(
      "QPushButton { background-color: #f3f4f6; color: #374151; border: 1px solid #d1d5db; border-radius: 5px; "
      "padding: 6px 20px; font-size: 13px; }"
      "QPushButton:hover { background-color: #e5e7eb; }");
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  buttons->addWidget(cancel);
  auto* ok = new QPushButton("确定", this);
  ok->setStyleSheet(
      "QPushButton { background-color: #3b82f6; color: white; border: none; border-radius: 5px; "
      "padding: 6px 20px; font-size: 13px; }"
      "QPushButton:hover { background-color: #2563eb; }");
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  buttons->addWidget(ok);
  layout->addLayout(buttons);
  // Enter in a size field presses nothing: as automatic defaults, the first
  // button, 取消, would take it and drop the typed size.
  for (QPushButton* b : {cancel, ok}) b->setAutoDefault(false);
}

CaptureRect AreaConfirmDialog::get_rect() const {
  const std::optional<int> width = parse_int(width_edit->text());
  const std::optional<int> height = parse_int(height_edit->text());
  // One bad text discards both edits: "abc" with "700" returns the proposed size, not a mix.
  if (!width || !height) return {x_, y_, w_, h_};
  // Negative numbers parse too, so -5 and 30 both become 50.
  return {x_, y_, std::max(*width, kMinSide), std::max(*height, kMinSide)};
}
