// The trend: a small chart of one value cell's last values, oldest at the
// left, the newest at the right edge. A line joins the numbers; where a
// read gave none ("?", a controller that did not answer) the line breaks.
// The lowest and the highest value shown stand at the left, the caption
// and the newest value at the top. Drawn with QPainter from the samples it
// is handed; it reads nothing else.
#pragma once

#include <QString>
#include <QWidget>

#include <cstddef>
#include <limits>
#include <string>
#include <vector>

#include "ui/uCells.h"

namespace tavex {

// A sample where a read gave no value: the line breaks there.
inline constexpr double kTrendGap = std::numeric_limits<double>::quiet_NaN();

// The sample a cell text gives the trend: its number (the text shown with
// DecimalSeparator as its decimal point, as the grid shows values), or NaN
// for a text that is no finite number ("?", empty).
double TrendSample(const std::string& Text, char DecimalSeparator);

class TTrendView : public QWidget {
  Q_OBJECT

 public:
  // As many as a cell's history keeps.
  static constexpr size_t kMaxSamples = TCellHistory::kCapacity;

  explicit TTrendView(QWidget* Parent = nullptr);

  // The samples to draw, oldest first; only the last kMaxSamples are kept.
  // A sample that is no finite number is a gap.
  void SetSamples(const std::vector<double>& Samples);
  const std::vector<double>& Samples() const { return Samples_; }
  // What the chart shows ("1001 fan_speed"); empty: no value cell is
  // selected, and the chart says how to get one.
  void SetCaption(const QString& Caption);
  const QString& Caption() const { return Caption_; }
  // The lowest and highest finite sample; false when there is none.
  bool Range(double& Low, double& High) const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* Event) override;

 private:
  std::vector<double> Samples_;
  QString Caption_;
};

}  // namespace tavex
