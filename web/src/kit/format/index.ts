export { moneyOf, percentOf, compactNumberOf, fileSizeOf, amountWithUnit, plainNumberOf, shortNumberOf, type NumberOptions } from "./numbers";
export { timeOf, dateOf, shortWhen, daysUntil, hasClockTime, longDay, longWhen, comingDay, dayLabel, calendarDays, DAY_MS } from "./times";
