export { moneyOf, percentOf, compactNumberOf, fileSizeOf, amountWithUnit, type NumberOptions } from "./numbers";
export { timeOf, dateOf, shortWhen, daysUntil, hasClockTime, longDay, longWhen, comingDay, dayLabel, calendarDays, DAY_MS } from "./times";
