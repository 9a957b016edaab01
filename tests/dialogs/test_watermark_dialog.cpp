// The watermark dialog: its font list and defaults, the colour presets and
// chooser, the preview following the controls, and the result.

#include "dialogs/watermark_dialog.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTest>

namespace {

// Drives WatermarkSettingsDialog in-process: a test sets its widgets, then reads the outcome from
// the controls, the preview's fields and get_settings(). Where the font list matters, the
// predicate built here replaces the machine's own fonts, so the offered names are the same
// everywhere. Each test builds its own dialogs and shares no state with the others. The dialog is
// shown only where key handling or real layout geometry is checked.
WatermarkSettingsDialog::FontAvailable only(QStringList names) {
  // Captured by value, because the predicate is called after the parameter has gone out of scope.
  return [names](const QString& n) { return names.contains(n); };
}

TEST(WatermarkDialog, OffersTheFontsThisMachineCanDrawAndPrefersYaHeiThenHei) {
  {
    WatermarkSettingsDialog d(nullptr, only(WATERMARK_FONT_NAMES));
    EXPECT_EQ(d.font_combo->count(), 10);
    EXPECT_EQ(d.font_combo->currentText(), "微软雅黑");
  }
  {
    WatermarkSettingsDialog d(nullptr, only({"宋体", "黑体", "楷体"}));
    EXPECT_EQ(d.font_combo->currentText(), "黑体");
    // The predicate was given 宋体 first, so 黑体 at index 0 proves that the order does not come from
    // the available names.
    EXPECT_EQ(d.font_combo->itemText(0), "黑体") << "in the table's order";
  }
  {
    WatermarkSettingsDialog d(nullptr, only({"宋体", "楷体"}));
    EXPECT_EQ(d.font_combo->currentText(), "宋体");
  }
  {
    WatermarkSettingsDialog d(nullptr, only({}));
    // With no font available the list is empty, and the settings then carry an empty font name.
    EXPECT_EQ(d.font_combo->count(), 0);
    EXPECT_EQ(d.get_settings().font, "");
  }
  // On this machine the offered names resolve to installed faces.
  WatermarkSettingsDialog real;
  EXPECT_GT(real.font_combo->count(), 0);
  // lineEdit() is null unless the combo box is editable, so this needs an editable box whose text
  // cannot be typed over.
  EXPECT_TRUE(real.font_combo->lineEdit()->isReadOnly());
}

TEST(WatermarkDialog, StartsWithItsDefaultsAndTheTextAtThePreviewsPlace) {
  WatermarkSettingsDialog d;
  EXPECT_EQ(d.windowTitle(), "水印设置");
  EXPECT_EQ(d.size(), QSize(420, 530));
  EXPECT_TRUE(d.text_input->text().isEmpty());
  EXPECT_EQ(d.size_spin->value(), 16);
  EXPECT_EQ(d.opacity_slider->value(), 80);
  EXPECT_EQ(d.opacity_value_label->text(), "80%");
  EXPECT_EQ(d.selected_color_hex, "#ffffff");
  ASSERT_EQ(d.color_buttons.size(), 7u);
  for (QPushButton* b : d.color_buttons) EXPECT_FALSE(b->isChecked());
  // The preview shows a sample text while the input is empty; the sample must not leak into the
  // settings, whose text stays "".
  EXPECT_EQ(d.preview_widget->watermark_text, "水印预览");
  const WatermarkOptions o = d.get_settings();
  EXPECT_EQ(o.text, "");
  // The place is a fraction, not pixels: 260 / 360 is about 0.722.
  EXPECT_DOUBLE_EQ(o.pos_x, 260.0 / 360.0);
  EXPECT_DOUBLE_EQ(o.pos_y, 0.8);
  EXPECT_EQ(o.font_size, 16);
  EXPECT_DOUBLE_EQ(o.opacity, 0.8);
  EXPECT_EQ(o.color, std::make_tuple(255, 255, 255));
}

TEST(WatermarkDialog, ThePreviewFollowsEveryControl) {
  WatermarkSettingsDialog d(nullptr, only(WATERMARK_FONT_NAMES));
  d.text_input->setText("测试 Go 123");
  d.size_spin->setValue(24);
  d.opacity_slider->setValue(60);
  d.color_buttons[2]->click();  // red
  d.font_combo->setCurrentIndex(d.font_combo->findText("楷体"));
  // No events are processed between the setters and these checks, so the preview has to be updated
  // within the setter calls themselves.
  const WatermarkPreviewWidget& p = *d.preview_widget;
  EXPECT_EQ(p.watermark_text, "测试 Go 123");
  EXPECT_EQ(p.watermark_font_size, 24);
  EXPECT_DOUBLE_EQ(p.watermark_opacity, 0.6);
  EXPECT_EQ(p.watermark_color, std::make_tuple(239, 68, 68));
  EXPECT_EQ(p.watermark_font_name, "楷体");
  EXPECT_EQ(d.opacity_value_label->text(), "60%");
  // Out-of-range values are clamped by the controls: 99 becomes 48 here, and 1 becomes 10 on the
  // slider, which get_settings() returns as 0.1.
  d.size_spin->setValue(99);
  d.opacity_slider->setValue(1);
  EXPECT_EQ(d.size_spin->value(), 48);
  EXPECT_EQ(d.opacity_value_label->text(), "10%");
  const WatermarkOptions o = d.get_settings();
  EXPECT_EQ(o.text, "测试 Go 123");
  EXPECT_EQ(o.font_size, 48);
  EXPECT_DOUBLE_EQ(o.opacity, 0.1);
  EXPECT_EQ(o.color, std::make_tuple(239, 68, 68));
  EXPECT_EQ(o.font, "楷体");
}

TEST(WatermarkDialog, PresetsAndTheChooserSetTheColour) {
  WatermarkSettingsDialog d;
  d.color_buttons[4]->click();
  EXPECT_EQ(d.selected_color_hex, "#22c55e");
  // A plain checkable button would be unchecked by a second click, leaving a colour in use with no
  // preset marked.
  d.color_buttons[4]->click();  // again: stays selected
  EXPECT_TRUE(d.color_buttons[4]->isChecked());
  EXPECT_EQ(d.selected_color_hex, "#22c55e");
  for (std::size_t i = 0; i < d.color_buttons.size(); ++i) EXPECT_EQ(d.color_buttons[i]->isChecked(), i == 4);

  QColor asked_with;
  // Replacing the chooser keeps a modal colour dialog from opening and lets the test see what it
  // is called with.
  d.choose_color = [&](const QColor& initial, QWidget*, const QString& title) {
    asked_with = initial;
    EXPECT_EQ(title, "选择字体颜色");
    // An invalid QColor stands for cancelling: both the colour and the checked preset must survive
    // it.
    return QColor();  // cancelled
  };
  d.custom_color_btn->click();
  EXPECT_EQ(asked_with, QColor("#22c55e"));
  EXPECT_EQ(d.selected_color_hex, "#22c55e");
  EXPECT_TRUE(d.color_buttons[4]->isChecked());

  d.choose_color = [](const QColor&, QWidget*, const QString&) { return QColor("#EF4444"); };
  d.custom_color_btn->click();
  EXPECT_EQ(d.selected_color_hex, "#ef4444");
  // #ef4444 is also the colour of preset 2, so a chosen colour is not matched back to a preset
  // even when equal.
  for (QPushButton* b : d.color_buttons) EXPECT_FALSE(b->isChecked()) << "a chosen colour checks no preset";
  EXPECT_EQ(d.preview_widget->watermark_color, std::make_tuple(239, 68, 68));

  // Each pair of hex digits is one channel: 3b is 59, 82 is 130, f6 is 246. Upper case and a
  // doubled # are accepted too.
  EXPECT_EQ(WatermarkSettingsDialog::hex_to_rgb("#3b82f6"), std::make_tuple(59, 130, 246));
  EXPECT_EQ(WatermarkSettingsDialog::hex_to_rgb("#EF4444"), std::make_tuple(239, 68, 68));
  EXPECT_EQ(WatermarkSettingsDialog::hex_to_rgb("##ffffff"), std::make_tuple(255, 255, 255));
}

// Neither 确定 nor 取消 nor any colour button is a default that Enter would
// press; Escape cancels.
TEST(WatermarkDialog, NoButtonIsADefaultAndEscapeCancels) {
  WatermarkSettingsDialog d;
  d.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
  const auto buttons = d.findChildren<QPushButton*>();
  EXPECT_EQ(buttons.size(), 10);  // seven presets, the chooser's, 取消 and 确定
  // Inside a QDialog, push buttons are autoDefault unless told otherwise, so a newly added button
  // fails here until it is switched off.
  for (QPushButton* b : buttons) {
    EXPECT_FALSE(b->isDefault()) << b->toolTip().toStdString() << b->text().toStdString();
    EXPECT_FALSE(b->autoDefault()) << b->toolTip().toStdString() << b->text().toStdString();
  }
  // The key goes to the text field, which has to let Escape through to the dialog. Rejected is
  // also a QDialog's initial result, so the visibility check is what shows that the key acted.
  QTest::keyClick(d.text_input, Qt::Key_Escape);
  EXPECT_FALSE(d.isVisible());
  EXPECT_EQ(d.result(), QDialog::Rejected);
}

// The line under the preview and the hint names the characters that no
// installed font has (drawn as boxes), each once with its code point, parted
// by "、"; it is gone once every character has a font.
TEST(WatermarkDialog, TheLineUnderThePreviewNamesTheCharactersNoFontHas) {
  WatermarkSettingsDialog d(nullptr, only(WATERMARK_FONT_NAMES));
  // This lies beyond U+FFFF, so the QString holds it as two code units, yet it must be named as
  // one character.
  const QString none_has = QString::fromStdU32String(U"\U0010FFFD");
  const QString unassigned = QString::fromStdU32String(U"\u0378");
  struct Case {
    QString text;
    const char* font;
    QString said;  // empty: nothing is said
  };
  // One dialog runs through the cases in order, so the last one also proves that the line left by
  // the case before it disappears. In the fourth, the first character occurs twice but is listed
  // once, in order of first appearance.
  const Case cases[] = {
      {"围棋课 第3讲 😀 王老师 Go", "微软雅黑", ""},
      {"棋😀♔⚫", "黑体", ""},
      {"棋" + none_has + "😀", "黑体", "以下字符没有可用的字体: " + none_has + "\u00A0U+10FFFD"},
      {"棋" + none_has + "😀" + unassigned + none_has, "宋体",
       "以下字符没有可用的字体: " + none_has + "\u00A0U+10FFFD、" + unassigned + "\u00A0U+0378"},
      {"棋😀♔⚫", "楷体", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.toStdString() + " in " + c.font);
    d.font_combo->setCurrentIndex(d.font_combo->findText(c.font));
    d.text_input->setText(c.text);
    // The dialog is never shown here, so isVisible() would be false regardless; isVisibleTo()
    // tells whether the label would appear with it.
    EXPECT_EQ(d.problem_label->isVisibleTo(&d), !c.said.isEmpty());
    if (!c.said.isEmpty()) {
      EXPECT_EQ(d.problem_label->text(), c.said);
    }
    EXPECT_TRUE(d.preview_widget->text_drawable()) << "drawn, with boxes where no font has the character";
  }
}

// However many characters it names, the line stays inside the dialog and
// shows them all, on more lines where they need them; the preview keeps its
// size.
TEST(WatermarkDialog, ALongListOfCharactersWithoutAFontStaysInsideTheDialog) {
  WatermarkSettingsDialog d(nullptr, only(WATERMARK_FONT_NAMES));
  d.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
  QString text = "棋";
  // Adds 29 characters, U+10FFE0 to U+10FFFC, each with its own entry in the line.
  for (char32_t c = 0x10FFE0; c < 0x10FFFD; ++c) text += QString::fromStdU32String(std::u32string(1, c));
  d.font_combo->setCurrentIndex(d.font_combo->findText("黑体"));
  // Taken before the text is set, so that the size can be compared once the line has appeared.
  const QSize preview = d.preview_widget->size();
  d.text_input->setText(text);
  // Lets posted layout requests run; the geometry read below could otherwise be stale.
  QCoreApplication::processEvents();
  ASSERT_TRUE(d.problem_label->isVisible());
  EXPECT_EQ(d.preview_widget->size(), preview) << "the preview gave up room";
  const QRect line(d.problem_label->mapTo(&d, QPoint(0, 0)), d.problem_label->size());
  std::printf("dialog %d wide, line %d..%d, %d high, needs %d wide\n", d.width(), line.left(), line.right(),
              line.height(), d.problem_label->sizeHint().width());
  EXPECT_TRUE(d.rect().contains(line)) << "the line runs past the dialog";
  EXPECT_GE(d.problem_label->width(), d.problem_label->minimumSizeHint().width());
  // A label without wrapping needs its full hinted width, while a wrapping one needs enough height
  // for its lines at the width it got.
  if (!d.problem_label->wordWrap()) {
    EXPECT_GE(d.problem_label->width(), d.problem_label->sizeHint().width()) << "the line is cut";
  } else {
    EXPECT_GE(d.problem_label->height(), d.problem_label->heightForWidth(d.problem_label->width())) << "the line is cut";
  }
  // Everything else keeps its place inside the dialog.
  for (QWidget* w : d.findChildren<QWidget*>()) {
    // Hidden widgets have no meaningful place, and nested ones are positioned by their own parent;
    // the preview is therefore checked separately below, wherever it is nested.
    if (!w->isVisible() || w->parentWidget() != &d) continue;
    EXPECT_TRUE(d.rect().contains(QRect(w->mapTo(&d, QPoint(0, 0)), w->size())))
        << w->metaObject()->className() << " " << w->objectName().toStdString();
  }
  EXPECT_TRUE(d.rect().contains(QRect(d.preview_widget->mapTo(&d, QPoint(0, 0)), d.preview_widget->size())));
}

}  // namespace
