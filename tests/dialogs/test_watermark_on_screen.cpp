// The watermark designed the way a user does it, on the test session's
// display: the box ticked, the text typed, font, colour, size and opacity
// picked and the text dragged on the preview with xdotool; then a recording
// whose frames carry exactly that, in the typeface the preview showed.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QAbstractItemView>
#include <QComboBox>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QScreen>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dialogs/watermark_on_screen_fixture.h"
#include "platform/font_lookup.h"
#include "recording/watermark.h"

namespace {

class WatermarkOnScreen : public WatermarkOnScreenTest {};

TEST_F(WatermarkOnScreen, TheDesignedTextIsWhereThePreviewShowedIt) {
  const QString text = "测试 Go 123";
  bool designed = false;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] {
    auto* d = qobject_cast<WatermarkSettingsDialog*>(QApplication::activeModalWidget());
    if (!d || designed || !d->isActiveWindow()) return;
    designed = true;
    const auto settle = [] { QTest::qWait(150); };
    // Chinese comes from an input method or the clipboard; here the user
    // pastes what was copied elsewhere.
    QApplication::clipboard()->setText(text);
    ASSERT_TRUE(userinput::click(d->text_input));
    settle();
    ASSERT_TRUE(userinput::keys({"ctrl+v"}));
    settle();
    ASSERT_TRUE(userinput::click(d->color_buttons[2]));  // red
    settle();
    ASSERT_TRUE(userinput::click(d->size_spin));
    ASSERT_TRUE(userinput::keys({"ctrl+a"}));
    ASSERT_TRUE(userinput::type("24"));
    ASSERT_TRUE(userinput::keys({"Tab"}));
    settle();
    ASSERT_TRUE(userinput::click(d->opacity_slider));  // takes the focus; a click may move it a step
    settle();
    for (int i = 0; i < 12 && d->opacity_slider->value() != 60; ++i) {
      ASSERT_TRUE(userinput::keys({d->opacity_slider->value() > 60 ? "Left" : "Right"}));
      settle();
    }
    // The text from its place to the preview's top-left corner.
    WatermarkPreviewWidget* p = d->preview_widget;
    const QPoint grab = p->text_box_origin().toPoint() + QPoint(5, 5);
    ASSERT_TRUE(drag(p->mapToGlobal(grab), p->mapToGlobal(QPoint(5, 5))));
    settle();
    for (QPushButton* b : d->findChildren<QPushButton*>()) {
      if (b->text() == "确定") {
        ASSERT_TRUE(userinput::click(b));
      }
    }
  });
  timer.start(50);
  ASSERT_TRUE(userinput::click(window->rec.watermark_check));
  ASSERT_TRUE(testsupport::wait_until([&] { return designed && !QApplication::activeModalWidget(); }, 20000));
  ASSERT_TRUE(window->watermark_enabled);
  EXPECT_EQ(window->watermark_text, text);
  EXPECT_EQ(window->watermark_font_size, 24);
  EXPECT_EQ(window->watermark_opacity, 0.6);
  EXPECT_EQ(window->watermark_color, std::make_tuple(239, 68, 68));
  EXPECT_EQ(window->watermark_pos_x, 0.0);
  EXPECT_EQ(window->watermark_pos_y, 0.0);

  // A full-screen recording of the test's flat grey screen.
  window->activateWindow();
  ASSERT_TRUE(userinput::keys({"F9"}));
  ASSERT_TRUE(wait_recording(10000));
  ASSERT_TRUE(testsupport::wait_until([&] { return window->elapsed_seconds >= 3; }, 20000));  // three seconds of video
  window->stop_recording();
  const auto info = probe_media(window->output_file);
  ASSERT_TRUE(info);
  const QByteArray bgr = decode_frame_bgr(window->output_file, 1.0, info->width, info->height);
  ASSERT_EQ(bgr.size(), qsizetype(info->width) * info->height * 3);
  const cv::Mat frame(info->height, info->width, CV_8UC3, const_cast<char*>(bgr.constData()));

  // Where red stands out of the grey: the text, at the frame's top-left.
  cv::Mat red;
  cv::inRange(frame, cv::Scalar(0, 0, 120), cv::Scalar(110, 110, 255), red);
  const cv::Rect ink = cv::boundingRect(red);
  ASSERT_GT(cv::countNonZero(red), 50);
  EXPECT_LE(ink.x, info->width / 100 + 2) << "within 1 % of the frame's width";
  EXPECT_LE(ink.y, info->height / 100 + 2);
  // Full ink is red at 60 % over grey 64: (0.6 × 239 + 0.4 × 64) in red.
  double max_red = 0;
  for (int y = ink.y; y < ink.y + ink.height; ++y)
    for (int x = ink.x; x < ink.x + ink.width; ++x) max_red = std::max<double>(max_red, frame.at<cv::Vec3b>(y, x)[2]);
  EXPECT_NEAR(max_red, 0.6 * 239 + 0.4 * 64, 20);

  // The shapes are the CJK face's glyphs at 24 px.
  const auto face = choose_watermark_font(window->watermark_font, platform::find_font_family);
  ASSERT_TRUE(face);
  cv::Rect box;
  const cv::Mat image = render_watermark(text, 24, 1.0, {255, 255, 255}, face, {}, &box);
  cv::Mat alpha;
  cv::extractChannel(image, alpha, 3);
  const cv::Rect expected_ink = cv::boundingRect(alpha);
  EXPECT_NEAR(ink.width, expected_ink.width, 3);
  EXPECT_NEAR(ink.height, expected_ink.height, 3);
  // Compared in brightness, which the video keeps at full resolution: the
  // ink's picture correlates with the face's own rendering.
  cv::Mat grey;
  cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
  const cv::Rect search = cv::Rect(ink.x - 3, ink.y - 3, expected_ink.width + 6, expected_ink.height + 6) &
                          cv::Rect(0, 0, frame.cols, frame.rows);
  cv::Mat got, want;
  grey(search).convertTo(got, CV_32F);
  alpha(expected_ink).convertTo(want, CV_32F);
  cv::Mat corr;
  cv::matchTemplate(got, want, corr, cv::TM_CCOEFF_NORMED);
  double best = 0;
  cv::minMaxLoc(corr, nullptr, &best);
  EXPECT_GT(best, 0.8);
}

// The text's ink in a BGR picture over a flat `background` brightness, as
// brightness above the background (0..1), cropped to the ink's bounding box.
// Blue (the preview's dashed handle) is not ink.
cv::Mat ink_of(const cv::Mat& bgr, double background) {
  cv::Mat grey, level;
  cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
  grey.convertTo(level, CV_32F, 1.0 / (255.0 - background), -background / (255.0 - background));
  cv::Mat channels[3];
  cv::split(bgr, channels);
  cv::Mat blue = channels[0] > channels[2] + 60;
  level.setTo(0, blue);
  level = cv::max(level, 0);
  const cv::Rect box = cv::boundingRect(level > 0.35);
  return box.empty() ? cv::Mat() : cv::Mat(level(box));
}

// How alike two crops of ink are: the second scaled to the first's size (so
// to the same height), then their correlation coefficient (1: the same).
double likeness(const cv::Mat& a, const cv::Mat& b) {
  if (a.empty() || b.empty()) return -1;
  cv::Mat scaled;
  cv::resize(b, scaled, a.size(), 0, 0, cv::INTER_AREA);
  cv::Mat r;
  cv::matchTemplate(a, scaled, r, cv::TM_CCOEFF_NORMED);
  return r.at<float>(0, 0);
}

cv::Mat bgr_of(const QImage& image) {
  const QImage rgb = image.convertToFormat(QImage::Format_BGR888);
  return cv::Mat(rgb.height(), rgb.width(), CV_8UC3, const_cast<uchar*>(rgb.constBits()), rgb.bytesPerLine()).clone();
}

// For every font the designer offers: the text, with a character no offered
// face has (an emoji, drawn from the colour emoji face behind them), chosen
// in that font at the largest size, as the preview shows it and as a
// recording's frame carries it.
TEST_F(WatermarkOnScreen, EveryOfferedFontLooksInTheFrameAsInThePreview) {
  const QString text = "围棋课堂 Go 🐼";
  std::map<QString, cv::Mat> preview_ink, frame_ink;
  QStringList offered;
  {
    WatermarkSettingsDialog d;
    for (int i = 0; i < d.font_combo->count(); ++i) offered << d.font_combo->itemText(i);
  }
  ASSERT_EQ(offered, WATERMARK_FONT_NAMES) << "the program's fonts are installed with it";
  for (const QString& name : offered) {
    SCOPED_TRACE(name.toStdString());
    QImage preview;
    ASSERT_TRUE(design([&](WatermarkSettingsDialog* d) {
      choose(d, text, 48, name);
      if (HasFatalFailure()) return;
      preview = d->preview_widget->grab().toImage();
    }));
    ASSERT_EQ(window->watermark_font, name);
    const cv::Mat frame = record_frame({5, 5});  // the pointer away from the watermark's place
    ASSERT_FALSE(frame.empty());

    preview_ink[name] = ink_of(bgr_of(preview), 30);  // the preview's dark canvas
    // The test screen's grey, in the lower right quarter where the text was
    // put (the pointer is in the upper left).
    frame_ink[name] = ink_of(frame(cv::Rect(frame.cols / 2, frame.rows / 2, frame.cols / 2, frame.rows / 2)), 64);
    ASSERT_FALSE(preview_ink[name].empty());
    ASSERT_FALSE(frame_ink[name].empty());
    EXPECT_NEAR(frame_ink[name].rows, preview_ink[name].rows, 2) << "drawn at the same size";
    EXPECT_NEAR(frame_ink[name].cols, preview_ink[name].cols, 2);
    const double same = likeness(preview_ink[name], frame_ink[name]);
    std::printf("preview vs frame, %s: %.3f\n", qPrintable(name), same);
    EXPECT_GT(same, 0.9) << "the preview shows the frame's typeface";
  }

  // Three names, three typefaces.
  const QString styles[] = {"黑体", "宋体", "楷体"};
  for (int i = 0; i < 3; ++i) {
    for (int j = i + 1; j < 3; ++j) {
      const double across = likeness(frame_ink[styles[i]], frame_ink[styles[j]]);
      std::printf("frame %s vs frame %s: %.3f\n", qPrintable(styles[i]), qPrintable(styles[j]), across);
      EXPECT_LT(across, 0.75) << qPrintable(styles[i]) << " and " << qPrintable(styles[j]);
    }
  }
  // 楷体 is a Kai face: its frame is the Kai face's own rendering (with the
  // faces behind it), and not the sans or the serif one.
  const auto drawn_in = [&](const char* family) {
    const auto face = platform::find_font_family(family);
    EXPECT_TRUE(face) << family;
    const cv::Mat image = render_watermark(text, 48, 1.0, {255, 255, 255}, face, {}, nullptr, platform::fallback_fonts);
    // Over black, as the frame shows it over its grey: the white ink, and
    // the colour emoji in its own colours.
    cv::Mat bgr(image.size(), CV_8UC3);
    for (int y = 0; y < image.rows; ++y)
      for (int x = 0; x < image.cols; ++x) {
        const cv::Vec4b p = image.at<cv::Vec4b>(y, x);
        for (int c = 0; c < 3; ++c) bgr.at<cv::Vec3b>(y, x)[c] = static_cast<uchar>(p[c] * p[3] / 255);
      }
    return ink_of(bgr, 0);
  };
  const double kai = likeness(frame_ink["楷体"], drawn_in("AR PL UKai CN"));
  const double sans = likeness(frame_ink["楷体"], drawn_in("Noto Sans CJK SC"));
  const double serif = likeness(frame_ink["楷体"], drawn_in("Noto Serif CJK SC"));
  std::printf("frame 楷体 vs Kai %.3f, sans %.3f, serif %.3f\n", kai, sans, serif);
  EXPECT_GT(kai, 0.9);
  EXPECT_LT(std::max(sans, serif), 0.75);
}

// A watermark image over black, as the frames show it over their grey: the
// ink in its colour, a colour emoji in its own colours.
cv::Mat over_black(const cv::Mat& bgra) {
  cv::Mat bgr(bgra.size(), CV_8UC3);
  for (int y = 0; y < bgra.rows; ++y)
    for (int x = 0; x < bgra.cols; ++x) {
      const cv::Vec4b p = bgra.at<cv::Vec4b>(y, x);
      for (int c = 0; c < 3; ++c) bgr.at<cv::Vec3b>(y, x)[c] = static_cast<uchar>(p[c] * p[3] / 255);
    }
  return bgr;
}

// The smiley, the chess king and the black circle, which 黑体's face lacks,
// typed after a Chinese character and before one that no installed font
// has: the preview and the frames show them from the faces behind it, not
// as boxes, and the line under the preview names the one character that is
// a box.
TEST_F(WatermarkOnScreen, WhatTheFaceLacksShowsInThePreviewAndTheFramesAndWhatNoFontHasIsNamed) {
  const QString none_has = QString::fromStdU32String(U"\U0010FFFD");
  const QString text = "棋😀♔⚫" + none_has;
  QImage preview;
  QString said;
  ASSERT_TRUE(design([&](WatermarkSettingsDialog* d) {
    choose(d, text, 48, "黑体");
    if (HasFatalFailure()) return;
    ASSERT_TRUE(testsupport::wait_until([&] { return d->problem_label->isVisible(); }, 5000));
    said = d->problem_label->text();
    preview = d->preview_widget->grab().toImage();
  }));
  EXPECT_EQ(said, "以下字符没有可用的字体: " + none_has + "\u00A0U+10FFFD");
  ASSERT_EQ(window->watermark_text, text);
  const cv::Mat frame = record_frame({5, 5});
  ASSERT_FALSE(frame.empty());

  const cv::Mat preview_ink = ink_of(bgr_of(preview), 30);
  const cv::Mat frame_ink = ink_of(frame(cv::Rect(frame.cols / 2, frame.rows / 2, frame.cols / 2, frame.rows / 2)), 64);
  ASSERT_FALSE(preview_ink.empty());
  ASSERT_FALSE(frame_ink.empty());
  EXPECT_NEAR(frame_ink.rows, preview_ink.rows, 2);
  EXPECT_NEAR(frame_ink.cols, preview_ink.cols, 2);
  const double alike = likeness(preview_ink, frame_ink);
  // Glyphs, not boxes: the renderer's picture with the faces behind the
  // face, and not the face's own picture with its boxes.
  const cv::Mat with_faces_behind =
      ink_of(over_black(render_named_watermark(text, 48, 1.0, {255, 255, 255}, "黑体")), 0);
  const cv::Mat face_alone =
      ink_of(over_black(render_watermark(text, 48, 1.0, {255, 255, 255},
                                         choose_watermark_font("黑体", platform::find_font_family), {})),
             0);
  const double glyphs = likeness(frame_ink, with_faces_behind);
  const double as_boxes = likeness(frame_ink, face_alone);
  std::printf("preview vs frame %.3f; frame vs glyphs %.3f, vs boxes %.3f\n", alike, glyphs, as_boxes);
  EXPECT_GT(alike, 0.9) << "the preview shows what the frames get";
  EXPECT_GT(glyphs, 0.9);
  EXPECT_LT(as_boxes, 0.75);
}

// Texts whose letters change with their neighbours, typed in the default
// font: the preview shows them as the renderer shapes them (Arabic joined,
// right to left; an accent typed after its letter; a Devanagari conjunct),
// and the frames carry what the preview showed.
TEST_F(WatermarkOnScreen, ShapedTextsLookInTheFrameAsInThePreview) {
  const QString texts[] = {"مرحبا بكم", QString::fromStdU32String(U"Ae\u0301 Ce\u0301"), "नमस्ते"};
  for (const QString& text : texts) {
    SCOPED_TRACE(text.toStdString());
    QImage preview;
    QString said;
    ASSERT_TRUE(design([&](WatermarkSettingsDialog* d) {
      choose(d, text, 48, "黑体");
      if (HasFatalFailure()) return;
      said = d->problem_label->isVisible() ? d->problem_label->text() : QString();
      preview = d->preview_widget->grab().toImage();
    }));
    EXPECT_EQ(said, "") << "every character has a font";
    const cv::Mat frame = record_frame({5, 5});
    ASSERT_FALSE(frame.empty());
    const cv::Mat preview_ink = ink_of(bgr_of(preview), 30);
    const cv::Mat frame_ink =
        ink_of(frame(cv::Rect(frame.cols / 2, frame.rows / 2, frame.cols / 2, frame.rows / 2)), 64);
    const cv::Mat shaped = ink_of(over_black(render_named_watermark(text, 48, 1.0, {255, 255, 255}, "黑体")), 0);
    ASSERT_FALSE(preview_ink.empty());
    ASSERT_FALSE(frame_ink.empty());
    EXPECT_NEAR(frame_ink.rows, preview_ink.rows, 2);
    EXPECT_NEAR(frame_ink.cols, preview_ink.cols, 2);
    EXPECT_NEAR(frame_ink.cols, shaped.cols, 2);
    const double alike = likeness(preview_ink, frame_ink);
    const double as_shaped = likeness(frame_ink, shaped);
    std::printf("%s: preview vs frame %.3f, frame vs shaped %.3f\n", qPrintable(text), alike, as_shaped);
    EXPECT_GT(alike, 0.9) << "the preview shows what the frames get";
    EXPECT_GT(as_shaped, 0.9);
  }
}

// Characters that no installed font has, after Devanagari (which has one):
// the line names each with its code point, and on the screen it stands
// below the preview and the hint, whole, with the dialog grown around it;
// nothing covers the preview.
TEST_F(WatermarkOnScreen, TheLineForCharactersWithoutAFontNamesTheirCodePointsClearOfThePreview) {
  QString text = QString::fromStdU32String(U"नमस्ते \u0F40\u0F41");
  QString listed = QString::fromStdU32String(U"\u0F40\u00A0U+0F40、\u0F41\u00A0U+0F41");
  for (char32_t c = 0x10FFE0; c < 0x10FFF0; ++c) {
    text += QString::fromStdU32String(std::u32string(1, c));
    listed += "、" + QString::fromStdU32String(std::u32string(1, c)) + "\u00A0U+" +
              QString::number(static_cast<uint>(c), 16).toUpper();
  }
  ASSERT_TRUE(design([&](WatermarkSettingsDialog* d) {
    choose(d, text, 48, "黑体");
    if (HasFatalFailure()) return;
    ASSERT_TRUE(testsupport::wait_until([&] { return d->problem_label->isVisible(); }, 5000));
    QCoreApplication::processEvents();
    EXPECT_EQ(d->problem_label->text(), "以下字符没有可用的字体: " + listed);
    QLabel* hint = nullptr;
    for (QLabel* l : d->findChildren<QLabel*>())
      if (l->text() == "← 拖动文字调整位置") hint = l;
    ASSERT_TRUE(hint);
    const auto rect_of = [&](QWidget* w) { return QRect(w->mapTo(d, QPoint(0, 0)), w->size()); };
    const QRect line = rect_of(d->problem_label), preview = rect_of(d->preview_widget), hint_at = rect_of(hint);
    std::printf("dialog %dx%d; preview y %d..%d, hint y %d..%d, line y %d..%d (%d wide)\n", d->width(), d->height(),
                preview.top(), preview.bottom(), hint_at.top(), hint_at.bottom(), line.top(), line.bottom(),
                line.width());
    EXPECT_EQ(d->preview_widget->size(), QSize(WATERMARK_DESIGN_W, WATERMARK_DESIGN_H));
    EXPECT_FALSE(line.intersects(preview)) << "the line covers the preview";
    EXPECT_FALSE(line.intersects(hint_at)) << "the line covers the hint";
    EXPECT_FALSE(hint_at.intersects(preview)) << "the hint covers the preview";
    EXPECT_TRUE(d->rect().contains(line)) << "the line runs past the dialog";
    EXPECT_GE(d->problem_label->height(), d->problem_label->heightForWidth(d->problem_label->width()))
        << "the line is cut";
    for (QWidget* w : d->findChildren<QWidget*>()) {
      if (!w->isVisible() || w->parentWidget() != d || w == d->problem_label) continue;
      EXPECT_FALSE(rect_of(w).intersects(line)) << w->metaObject()->className() << " under the line";
    }
    // On the screen: the dialog whole on it, and its picture of the preview
    // the preview's own.
    EXPECT_TRUE(d->screen()->geometry().contains(d->frameGeometry())) << "the dialog runs off the screen";
    const QImage whole = d->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QImage own = d->preview_widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QImage there = whole.copy(QRect(preview.topLeft() * whole.devicePixelRatio(), own.size()));
    // The dashed frame of the text's box may start its dashes elsewhere.
    const auto dash = [](QRgb p) { return qBlue(p) > qRed(p) + 60; };
    int differ = 0;
    for (int y = 0; y < own.height(); ++y)
      for (int x = 0; x < own.width(); ++x)
        differ += there.pixel(x, y) != own.pixel(x, y) && !dash(there.pixel(x, y)) && !dash(own.pixel(x, y));
    EXPECT_EQ(differ, 0) << "something is drawn over the preview";
  }));
}

// The text dragged on the preview, at the smallest size and the largest,
// into the preview's centre, into its bottom-right corner (stopping there,
// and flung past it) and into its top-left corner; each in a full-screen
// recording stands at that place of the frame.
TEST_F(WatermarkOnScreen, TheTextStandsInTheVideoWhereItWasPutInThePreview) {
  const QString text = "围棋课堂 Go";
  enum class Place { Centre, BottomRight, PastBottomRight, TopLeft };
  struct Case {
    int size;
    Place place;
    const char* what;
  };
  const Case cases[] = {
      {16, Place::Centre, "centred"},       {16, Place::BottomRight, "in the bottom-right corner"},
      {16, Place::PastBottomRight, "flung past the bottom-right corner"},
      {16, Place::TopLeft, "in the top-left corner"},
      {48, Place::Centre, "centred"},       {48, Place::BottomRight, "in the bottom-right corner"},
      {48, Place::PastBottomRight, "flung past the bottom-right corner"},
      {48, Place::TopLeft, "in the top-left corner"},
  };
  const auto face = choose_watermark_font("黑体", platform::find_font_family);
  ASSERT_TRUE(face);
  std::map<int, cv::Rect> in_corner;  // per size: the ink of the drag that stopped in the corner
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " px, " + c.what);
    ASSERT_TRUE(design([&](WatermarkSettingsDialog* d) {
      choose(d, text, c.size, "黑体");
      if (HasFatalFailure()) return;
      if (!d->color_buttons[2]->isChecked()) {
        ASSERT_TRUE(userinput::click(d->color_buttons[2]));  // red
        ASSERT_TRUE(testsupport::wait_until([&] { return d->selected_color_hex == "#ef4444"; }, 5000));
      }
      // Where the user sees the box go: its corner where the box is
      // centred, ends at the right and bottom edges, or at the top-left.
      WatermarkPreviewWidget* p = d->preview_widget;
      const auto [tw, th] = p->text_box_size();
      const QPointF end(p->preview_w - tw, p->preview_h - th);
      const QPointF target = c.place == Place::Centre ? end / 2 : c.place == Place::TopLeft ? QPointF(0, 0) : end;
      const QPoint grab = p->text_box_origin().toPoint() + QPoint(5, 5);
      QPoint to = grab + (target - p->text_box_origin()).toPoint();
      if (c.place == Place::PastBottomRight) to += QPoint(150, 150);
      ASSERT_TRUE(drag(p->mapToGlobal(grab), p->mapToGlobal(to)));
      ASSERT_TRUE(testsupport::wait_until(
          [&] { return !p->dragging && (p->text_box_origin() - target).manhattanLength() < 1.5; }, 5000))
          << "the box shown at " << p->text_box_origin().x() << "," << p->text_box_origin().y();
    }));
    const cv::Mat frame = record_frame({5, 540});
    ASSERT_FALSE(frame.empty());

    // Where red stands out of the grey: the text.
    cv::Mat red;
    cv::inRange(frame, cv::Scalar(0, 0, 120), cv::Scalar(110, 110, 255), red);
    ASSERT_GT(cv::countNonZero(red), 50);
    const cv::Rect ink = cv::boundingRect(red);
    const double W = frame.cols, H = frame.rows;
    std::printf("%d px, %s: ink %.3f-%.3f x %.3f-%.3f of the frame\n", c.size, c.what, ink.x / W, ink.br().x / W,
                ink.y / H, ink.br().y / H);
    // Whole: as large as the face draws it.
    const cv::Mat image = render_watermark(text, c.size, 1.0, {255, 255, 255}, face, {});
    cv::Mat alpha;
    cv::extractChannel(image, alpha, 3);
    const cv::Rect whole = cv::boundingRect(alpha);
    switch (c.place) {
      case Place::Centre:
        EXPECT_NEAR((ink.x + ink.width / 2.0) / W, 0.5, 0.06);
        EXPECT_NEAR((ink.y + ink.height / 2.0) / H, 0.5, 0.06);
        break;
      case Place::BottomRight:
      case Place::PastBottomRight:
        EXPECT_NEAR(ink.width, whole.width, 3);
        EXPECT_NEAR(ink.height, whole.height, 3);
        EXPECT_LE(1.0 - ink.br().x / W, 0.06);
        EXPECT_LE(1.0 - ink.br().y / H, 0.06);
        if (c.place == Place::BottomRight) {
          in_corner[c.size] = ink;
        } else {
          ASSERT_TRUE(in_corner.count(c.size));
          const cv::Rect& stopped = in_corner[c.size];
          EXPECT_LE(std::abs(ink.x - stopped.x) + std::abs(ink.y - stopped.y), 2)
              << "flung to x = " << ink.x << ", stopped at x = " << stopped.x;
        }
        break;
      case Place::TopLeft:
        EXPECT_NEAR(ink.width, whole.width, 3);
        EXPECT_NEAR(ink.height, whole.height, 3);
        EXPECT_LE(ink.x / W, 0.06);
        EXPECT_LE(ink.y / H, 0.06);
        break;
    }
  }
}

// Enter and the keypad's Enter in every place of the designer that takes the
// focus: clicked into (the fields) or reached with Tab (the buttons). Neither
// key presses a button: the colour, font, size, text, opacity and place stay
// as the user chose them, the colour chooser stays shut and the designer
// stays open.
TEST_F(WatermarkOnScreen, EnterInAnyPlaceOfTheDesignerChangesNothing) {
  const QString text = "围棋";
  const QString font = "宋体";  // not the list's default entry
  const int size = 24;
  // Key releases as the program receives them: a key's press has been
  // handled once its release has arrived.
  struct ReleaseCount : QObject {
    int seen = 0;
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::KeyRelease) {
        const int key = static_cast<QKeyEvent*>(e)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) ++seen;
      }
      return false;
    }
  } releases;
  qApp->installEventFilter(&releases);
  const auto press = [&](const char* key) {
    const int before = releases.seen;
    return userinput::keys({key}) && testsupport::wait_until([&] { return releases.seen > before; }, 5000);
  };
  // The designer's settings and state, as one readable line.
  const auto state = [](WatermarkSettingsDialog* d) {
    const WatermarkOptions o = d->get_settings();
    QString checked;
    for (QPushButton* b : d->color_buttons)
      if (b->isChecked()) checked += b->property("color_hex").toString();
    return QString("text %1, font %2, size %3, colour %4 (checked %5), opacity %6, place %7,%8, %9")
        .arg(o.text, o.font)
        .arg(o.font_size)
        .arg(d->selected_color_hex, checked)
        .arg(o.opacity)
        .arg(o.pos_x)
        .arg(o.pos_y)
        .arg(d->isVisible() && QApplication::activeModalWidget() == d ? "open" : "closed")
        .toStdString();
  };

  ASSERT_TRUE(design([&](WatermarkSettingsDialog* d) {
    int chooser_opened = 0;
    d->choose_color = [&](const QColor&, QWidget*, const QString&) {
      ++chooser_opened;
      return QColor();
    };
    QPushButton *cancel = nullptr, *ok = nullptr;
    for (QPushButton* b : d->findChildren<QPushButton*>()) {
      if (b->text() == "取消") cancel = b;
      if (b->text() == "确定") ok = b;
    }
    ASSERT_TRUE(cancel && ok);
    struct Field {
      std::string name;
      QWidget* widget;
      bool clicked;  // else reached with Tab
    };
    std::vector<Field> fields = {{"水印文字", d->text_input, true},
                                 {"字体选择", d->font_combo, true},
                                 {"字体大小", d->size_spin, true},
                                 {"透明度", d->opacity_slider, true}};
    for (QPushButton* b : d->color_buttons)
      fields.push_back({"colour " + b->property("color_hex").toString().toStdString(), b, false});
    fields.push_back({"自定义颜色", d->custom_color_btn, false});
    fields.push_back({"取消", cancel, false});
    fields.push_back({"确定", ok, false});

    for (const Field& f : fields) {
      SCOPED_TRACE(f.name);
      // As chosen: the text, size and font, then red.
      choose(d, text, size, font);
      if (HasFatalFailure()) return;
      if (d->selected_color_hex != "#ef4444" || !d->color_buttons[2]->isChecked()) {
        ASSERT_TRUE(userinput::click(d->color_buttons[2]));
        ASSERT_TRUE(testsupport::wait_until([&] { return d->selected_color_hex == "#ef4444"; }, 5000));
      }
      if (f.clicked) {
        ASSERT_TRUE(userinput::click(f.widget));
        ASSERT_TRUE(testsupport::wait_until(
            [&] { return f.widget->hasFocus() || d->font_combo->view()->isVisible(); }, 5000));
        if (d->font_combo->view()->isVisible()) {  // the list opened: closed again, the focus stays
          ASSERT_TRUE(userinput::keys({"Escape"}));
          ASSERT_TRUE(testsupport::wait_until([&] { return !d->font_combo->view()->isVisible(); }, 5000));
        }
      } else {
        for (int i = 0; i < 30 && !f.widget->hasFocus(); ++i) {
          QWidget* before = QApplication::focusWidget();
          ASSERT_TRUE(userinput::keys({"Tab"}));
          ASSERT_TRUE(testsupport::wait_until([&] { return QApplication::focusWidget() != before; }, 5000));
        }
      }
      ASSERT_TRUE(f.widget->hasFocus());
      // A click into the slider may move it; what counts is what Enter does.
      const std::string chosen = state(d);
      EXPECT_NE(chosen.find("text 围棋, font 宋体, size 24, colour #ef4444 (checked #ef4444)"), std::string::npos)
          << chosen;
      for (const char* key : {"Return", "KP_Enter"}) {
        ASSERT_TRUE(press(key)) << key;
        EXPECT_EQ(state(d), chosen) << key;
        EXPECT_EQ(chooser_opened, 0) << key;
        chooser_opened = 0;
        ASSERT_EQ(QApplication::activeModalWidget(), d) << key << " closed the designer";
      }
    }
  }));
  qApp->removeEventFilter(&releases);
  EXPECT_EQ(window->watermark_text, text);
  EXPECT_EQ(window->watermark_font, font);
  EXPECT_EQ(window->watermark_font_size, size);
  EXPECT_EQ(window->watermark_color, std::make_tuple(239, 68, 68));
}

}  // namespace
