#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>
#include <chrono>
#include <optional>

#include "core/date_time.h"

namespace anvilo {

// Times and durations as every screen shows them. Pure functions; the ones
// that read "local" use the process's time zone (TZ), "today" the clock.

// "42s" below a minute, "3m 7s" below an hour, "2h 5m" above; whole units
// truncated toward zero, the second part not padded. Nothing gives "–". A
// negative duration shows its negative seconds.
QString formatDuration(std::optional<std::chrono::milliseconds> duration);

// The moment in local time.
QDateTime localTime(TimePoint time);

// "05.03.2025 14:07" in the zone `time` carries, without conversion.
QString formatDateTime(const QDateTime& time);

// "05.03.2025" of `time` in local time; nothing gives the empty text.
QString formatGermanDate(const std::optional<QDateTime>& time);

// The date of "d.m.yyyy" (one or two digits for day and month, four for the
// year, spaces around allowed); nothing for any other text and for dates the
// calendar does not have (31.02., month 13, day 0).
std::optional<QDate> parseGermanDate(const QString& text);

// "heute", "gestern", "morgen", "vor <n> Tagen" or "in <n> Tagen": the
// distance between the local calendar dates of `time` and `today`, counted in
// calendar days so that a daylight-saving change shifts nothing.
QString formatRelativeDays(const QDateTime& time, const QDate& today);
// As above against today's local date.
QString formatRelativeDays(const QDateTime& time);

}  // namespace anvilo
