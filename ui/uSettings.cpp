/*
 * Reads and writes the tool's settings through a QSettings store. ReadSettings builds a
 * TStoredSettings from three helpers: Number, Text and Clamped. Each helper turns a raw value into
 * an optional. That optional is absent when the key is missing, holds a list, cannot be converted
 * or lies out of range. WriteSettings and WriteColumnWidth clamp values on the way in, then sync
 * the store and report its status. Column widths are kept under one key per entry, built by
 * ColumnKey.
 */
#include "ui/uSettings.h"

#include <QSettings>
#include <QUrl>
#include <QVariant>

#include <algorithm>
#include <cstdint>
#include <limits>

namespace tavex {

namespace {

// Absent for a missing key, a list, a text that is no integer, or a number outside 32 bits. For
// example, "4294967296" is read as 64 bits, exceeds the int32 maximum and so gives nothing, rather
// than its low bits 0.
std::optional<int> Number(QSettings& Store, const char* Name) {
  if (!Store.contains(Name)) return std::nullopt;
  const QVariant v = Store.value(Name);
  // A list (an INI text with commas) has no single number.
  if (v.typeId() == QMetaType::QStringList) return std::nullopt;
  // Through 64 bits: a text beyond 32 bits is no 32-bit number (a narrowing
  // conversion would keep its low bits).
  bool ok = false;
  const qlonglong n = v.toLongLong(&ok);
  if (!ok || n < std::numeric_limits<int32_t>::min() || n > std::numeric_limits<int32_t>::max())
    return std::nullopt;
  return static_cast<int>(n);
}

// An empty text is present. Only a list, a value with no text form, or one longer than
// kMaxAdapterIDLength gives nothing.
std::optional<QString> Text(QSettings& Store, const char* Name) {
  if (!Store.contains(Name)) return std::nullopt;
  const QVariant v = Store.value(Name);
  if (v.typeId() == QMetaType::QStringList || !v.canConvert<QString>()) return std::nullopt;
  QString s = v.toString();
  if (s.size() > kMaxAdapterIDLength) return std::nullopt;
  return s;
}

// Absence passes through unchanged. Otherwise, for example, a stored Width of 0 becomes 1 and a
// Top of -40000 becomes -32767.
std::optional<int> Clamped(std::optional<int> v, int Low, int High) {
  if (!v) return v;
  return std::clamp(*v, Low, High);
}

}  // namespace

TStoredSettings ReadSettings(QSettings& Store) {
  TStoredSettings s;
  s.EthernetAdapterID = Text(Store, "EthernetAdapterID");
  // Any nonzero number counts as true for these three flags, while Maximized below needs exactly
  // 1, so a stored 2 reads as not maximised.
  if (auto n = Number(Store, "DirectConnection")) s.DirectConnection = *n != 0;
  if (auto n = Number(Store, "SynchronizeRTC")) s.SynchronizeRTC = *n != 0;
  if (auto n = Number(Store, "WriteEditedOnly")) s.WriteEditedOnly = *n != 0;
  // An interval out of range is no choice the dialog could have made: the
  // default stands, rather than a bound nobody chose.
  if (auto n = Number(Store, "LiveIntervalMs"); n && *n >= kMinLiveIntervalMs && *n <= kMaxLiveIntervalMs)
    s.LiveIntervalMs = *n;
  s.Top = Clamped(Number(Store, "Top"), -kMaxWindowPosition, kMaxWindowPosition);
  s.Left = Clamped(Number(Store, "Left"), -kMaxWindowPosition, kMaxWindowPosition);
  s.Width = Clamped(Number(Store, "Width"), 1, kMaxWindowExtent);
  s.Height = Clamped(Number(Store, "Height"), 1, kMaxWindowExtent);
  if (auto n = Number(Store, "Maximized")) s.Maximized = *n == 1;
  return s;
}

namespace {
// Percent-encoding turns '/' and other reserved characters into %XX, so "a/b" becomes
// "ColumnWidths/a%2Fb": a single key, not a subgroup.
QString ColumnKey(const QString& Entry) {
  return QStringLiteral("ColumnWidths/") + QString::fromLatin1(QUrl::toPercentEncoding(Entry));
}
}  // namespace

std::optional<int> ReadColumnWidth(QSettings& Store, const QString& Entry) {
  // Number takes a const char*, so the UTF-8 bytes are held in a local that outlives the call.
  const QByteArray key = ColumnKey(Entry).toUtf8();
  const std::optional<int> n = Number(Store, key.constData());
  // Reading refuses an out-of-range width rather than clamping it, so the grid's own default width
  // applies.
  if (!n || *n < kMinColumnWidth || *n > kMaxColumnWidth) return std::nullopt;
  return n;
}

bool WriteColumnWidth(QSettings& Store, const QString& Entry, int Width) {
  // Writing clamps instead: a width of 5 is stored as 15.
  Store.setValue(ColumnKey(Entry), std::clamp(Width, kMinColumnWidth, kMaxColumnWidth));
  // The store is flushed first so that status() reflects the write.
  Store.sync();
  return Store.status() == QSettings::NoError;
}

bool WriteSettings(QSettings& Store, const TSettingsRecord& Record) {
  Store.setValue("EthernetAdapterID", Record.EthernetAdapterID);
  Store.setValue("DirectConnection", Record.DirectConnection ? 1 : 0);
  Store.setValue("SynchronizeRTC", Record.SynchronizeRTC ? 1 : 0);
  Store.setValue("WriteEditedOnly", Record.WriteEditedOnly ? 1 : 0);
  // An out-of-range interval is stored as the nearest bound, for example 100 as 200.
  Store.setValue("LiveIntervalMs", std::clamp(Record.LiveIntervalMs, kMinLiveIntervalMs, kMaxLiveIntervalMs));
  Store.setValue("Top", Record.Restored.top());
  Store.setValue("Left", Record.Restored.left());
  Store.setValue("Width", Record.Restored.width());
  Store.setValue("Height", Record.Restored.height());
  Store.setValue("Maximized", Record.Maximized ? 1 : 0);
  Store.sync();
  return Store.status() == QSettings::NoError;
}

}  // namespace tavex
