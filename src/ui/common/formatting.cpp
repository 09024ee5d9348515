/*
 * Turns durations and moments into display text and reads a typed date back. formatGermanDate and
 * formatRelativeDays convert to local time themselves, while formatDateTime prints the fields as
 * they stand, so a TimePoint has to go through localTime first. parseGermanDate reads back the
 * dates that formatGermanDate writes for four-digit years.
 */
#include "ui/common/formatting.h"

#include <QRegularExpression>

namespace anvilo {

QString formatDuration(std::optional<std::chrono::milliseconds> duration) {
  using namespace std::chrono;
  if (!duration) return QStringLiteral("–");
  // duration_cast truncates toward zero, so a negative duration stays below a
  // minute and shows its seconds.
  const auto totalSeconds = duration_cast<seconds>(*duration).count();
  const auto totalMinutes = totalSeconds / 60;
  // The units follow from whole seconds: 59999 ms is 59 s and gives "59s", 187 s gives "3m 7s",
  // and 7530 s is 125 minutes and gives "2h 5m", dropping the last 30 s. Hours are the largest
  // unit, so 26 hours read "26h 0m".
  if (totalMinutes < 1) return QStringLiteral("%1s").arg(totalSeconds);
  if (totalMinutes < 60) return QStringLiteral("%1m %2s").arg(totalMinutes).arg(totalSeconds % 60);
  return QStringLiteral("%1h %2m").arg(totalMinutes / 60).arg(totalMinutes % 60);
}

QDateTime localTime(TimePoint time) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch());
  return QDateTime::fromMSecsSinceEpoch(ms.count());
}

QString formatDateTime(const QDateTime& time) {
  const QDate date = time.date();
  const QTime clock = time.time();
  return QStringLiteral("%1.%2.%3 %4:%5")
      .arg(date.day(), 2, 10, QLatin1Char('0'))
      .arg(date.month(), 2, 10, QLatin1Char('0'))
      .arg(date.year())
      .arg(clock.hour(), 2, 10, QLatin1Char('0'))
      .arg(clock.minute(), 2, 10, QLatin1Char('0'));
}

QString formatGermanDate(const std::optional<QDateTime>& time) {
  if (!time) return {};
  const QDate date = time->toLocalTime().date();
  return QStringLiteral("%1.%2.%3")
      .arg(date.day(), 2, 10, QLatin1Char('0'))
      .arg(date.month(), 2, 10, QLatin1Char('0'))
      .arg(date.year());
}

std::optional<QDate> parseGermanDate(const QString& text) {
  // Without the Unicode option \d and \s are ASCII only, as the form asks.
  static const QRegularExpression pattern(
      QStringLiteral(R"(^\s*(\d{1,2})\.(\d{1,2})\.(\d{4})\s*$)"));
  const QRegularExpressionMatch match = pattern.match(text);
  if (!match.hasMatch()) return std::nullopt;
  // The pattern lets through at most four ASCII digits per group, so toInt neither fails nor
  // overflows. Ranges are not checked until QDate: "31.02.2025" matches here and is refused below.
  const int day = match.captured(1).toInt();
  const int month = match.captured(2).toInt();
  const int year = match.captured(3).toInt();
  // QDate refuses what the calendar does not have instead of rolling over.
  const QDate date(year, month, day);
  if (!date.isValid() || date.day() != day || date.month() != month) return std::nullopt;
  return date;
}

QString formatRelativeDays(const QDateTime& time, const QDate& today) {
  // daysTo is positive when `time` lies after `today`: with today the 10th, the 7th gives -3 and
  // "vor 3 Tagen". The cases 0, -1 and 1 are taken first, so the plural texts start at two days.
  const qint64 days = today.daysTo(time.toLocalTime().date());
  if (days == 0) return QStringLiteral("heute");
  if (days == -1) return QStringLiteral("gestern");
  if (days == 1) return QStringLiteral("morgen");
  if (days < 0) return QStringLiteral("vor %1 Tagen").arg(-days);
  return QStringLiteral("in %1 Tagen").arg(days);
}

QString formatRelativeDays(const QDateTime& time) {
  return formatRelativeDays(time, QDate::currentDate());
}

}  // namespace anvilo
