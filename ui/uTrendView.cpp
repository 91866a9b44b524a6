/*
 * Turns grid cell texts into numeric samples and draws them as a line chart. TrendSample maps a
 * text to a double, or to NaN when it is no finite number. TTrendView keeps the last kMaxSamples
 * samples and a caption, and each setter schedules a repaint. paintEvent always draws the frame
 * and the caption line. When Range finds a finite sample, it also draws the high and low labels,
 * two guide lines and a line broken at every NaN.
 */
#include "ui/uTrendView.h"

#include <QFontMetrics>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include <algorithm>
#include <cmath>
#include <limits>

#include "vars/uCellText.h"

namespace tavex {

namespace {

// Pixel spacing between the frame, the caption, the labels and the plot.
constexpr int kMargin = 4;

// A value as the chart's labels show it: the grid's decimal separator, no
// more digits than a label has room for.
QString Number(double Value) { return QLocale().toString(Value, 'g', 7); }

}  // namespace

// Empty texts and texts longer than 64 characters give NaN at once. Surrounding spaces are
// trimmed. Any result that is not finite also becomes NaN.
double TrendSample(const std::string& Text, char DecimalSeparator) {
  // Texts the grid shows are short; anything longer is no value of ours.
  constexpr size_t kMaxText = 64;
  if (Text.empty() || Text.size() > kMaxText) return std::numeric_limits<double>::quiet_NaN();
  bool ok = false;
  // The C locale's reading: the text in its '.' form, whatever the
  // workstation's locale.
  const double v = QLocale::c().toDouble(QString::fromStdString(ToFilePoint(Text, DecimalSeparator)).trimmed(), &ok);
  return ok && std::isfinite(v) ? v : std::numeric_limits<double>::quiet_NaN();
}

TTrendView::TTrendView(QWidget* Parent) : QWidget(Parent) {
  setObjectName("chtTrend");
  // paintEvent fills the whole rectangle itself, so Qt need not erase the background first.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void TTrendView::SetSamples(const std::vector<double>& Samples) {
  // Only the newest values are kept: with kMaxSamples + 5 samples handed in, the first 5 are
  // dropped.
  const size_t skip = Samples.size() > kMaxSamples ? Samples.size() - kMaxSamples : 0;
  Samples_.assign(Samples.begin() + static_cast<std::ptrdiff_t>(skip), Samples.end());
  update();
}

void TTrendView::SetCaption(const QString& Caption) {
  // An unchanged caption triggers no repaint.
  if (Caption == Caption_) return;
  Caption_ = Caption;
  update();
}

// The first finite sample sets both bounds; NaNs are skipped. For {NaN, 3, 1} this gives Low 1 and
// High 3. With no finite sample, Low and High are left untouched.
bool TTrendView::Range(double& Low, double& High) const {
  bool any = false;
  for (double v : Samples_) {
    if (!std::isfinite(v)) continue;
    if (!any) Low = High = v;
    Low = std::min(Low, v);
    High = std::max(High, v);
    any = true;
  }
  return any;
}

// Room for four text lines plus 60 pixels of plot.
QSize TTrendView::sizeHint() const { return {400, 4 * fontMetrics().height() + 60}; }

// Enough for the caption, the two labels and the margins between them.
QSize TTrendView::minimumSizeHint() const { return {160, 3 * fontMetrics().height() + 3 * kMargin}; }

void TTrendView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QPalette& pal = palette();
  p.fillRect(rect(), pal.color(QPalette::Base));
  p.setPen(pal.color(QPalette::Mid));
  p.drawRect(rect().adjusted(0, 0, -1, -1));

  const QFontMetrics fm(font());
  const int line = fm.height();
  QString head;
  if (Caption_.isEmpty()) {
    head = QStringLiteral("Trend: select a value cell of the configuration grid.");
  } else if (Samples_.empty()) {
    head = Caption_ + QStringLiteral(": no value read yet");
  } else {
    const double last = Samples_.back();
    head = Caption_ + QStringLiteral(": ") + (std::isfinite(last) ? Number(last) : QStringLiteral("?")) +
           QStringLiteral("  (last %1 reads)").arg(Samples_.size());
  }
  p.setPen(pal.color(QPalette::Text));
  const QRect top(kMargin, kMargin, width() - 2 * kMargin, line);
  p.drawText(top, Qt::AlignLeft | Qt::AlignVCenter, fm.elidedText(head, Qt::ElideRight, top.width()));

  double low = 0, high = 0;
  // With no finite sample, only the frame and caption are drawn.
  if (!Range(low, high)) return;
  const QString highText = Number(high), lowText = Number(low);
  // The label column is as wide as the wider label, so the plot starts to the right of both.
  const int labels = std::max(fm.horizontalAdvance(highText), fm.horizontalAdvance(lowText));
  const QRect plot(2 * kMargin + labels, 2 * kMargin + line, width() - 4 * kMargin - labels,
                   height() - 4 * kMargin - line);
  // A widget too small for a plot keeps just the caption and labels.
  if (plot.width() < 2 || plot.height() < 2) return;
  p.setPen(pal.color(QPalette::Text));
  p.drawText(QRect(kMargin, plot.top() - line / 2, labels, line), Qt::AlignRight | Qt::AlignVCenter, highText);
  p.drawText(QRect(kMargin, plot.bottom() - line / 2, labels, line), Qt::AlignRight | Qt::AlignVCenter, lowText);
  p.setPen(pal.color(QPalette::Midlight));
  p.drawLine(plot.topLeft(), plot.topRight());
  p.drawLine(plot.bottomLeft(), plot.bottomRight());

  // The newest sample at the right edge; one step per read, as many steps
  // as a full history has.
  const double step = static_cast<double>(plot.width()) / static_cast<double>(kMaxSamples - 1);
  // The span is 0 when every finite sample is equal.
  const double span = high - low;
  const size_t n = Samples_.size();
  // Sample i lies n-1-i steps left of the right edge. A full history reaches back to plot.right()
  // minus plot.width(), while a shorter one fills only the right part. The y value scales
  // linearly, so low sits at the bottom and high at the top.
  auto at = [&](size_t i) {
    const double x = plot.right() - static_cast<double>(n - 1 - i) * step;
    // One value all along: the line runs through the middle.
    const double y = span > 0 ? plot.bottom() - (Samples_[i] - low) / span * plot.height() : plot.center().y();
    return QPointF(x, y);
  };
  p.setRenderHint(QPainter::Antialiasing);
  QPen pen(pal.color(QPalette::Highlight));
  pen.setWidthF(1.5);
  p.setPen(pen);
  // The brush fills the dots drawn for isolated values and for the newest value.
  p.setBrush(pal.color(QPalette::Highlight));
  QPolygonF run;
  // Draws the collected run of consecutive finite points, then empties it for the next run.
  auto flush = [&] {
    if (run.size() == 1)
      p.drawEllipse(run.front(), 2.0, 2.0);  // a value between two gaps
    else if (run.size() > 1)
      p.drawPolyline(run);
    run.clear();
  };
  // A NaN ends the current run. For example, {1, NaN, 2, 3} draws a dot at 1 and a line from 2 to
  // 3.
  for (size_t i = 0; i < n; ++i) {
    if (!std::isfinite(Samples_[i])) {
      flush();
      continue;
    }
    run << at(i);
  }
  flush();
  // The newest value gets a larger dot when it is finite. The vector is not empty here, because
  // Range found a finite sample.
  if (std::isfinite(Samples_.back())) p.drawEllipse(at(n - 1), 2.5, 2.5);
}

}  // namespace tavex
