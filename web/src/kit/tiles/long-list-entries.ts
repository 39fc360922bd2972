// Where a long list's rows and group headings fall. Mounting reads every item once (its id and its
// group, into flat lists); the map from ids to places, which also finds repeated ids, is filled only
// as far as drawing, a key or a lookup needs it, so a list of many rows mounts without hashing every id.

export interface LongListGroup {
  key: string;
  label: string;
  [more: string]: unknown;
}

/**
 * Entries in order: each row, and before a row whose group differs from the previous row's, its
 * heading. A row's key is its id; a heading's is "group:" and its group's key, so it stays the same
 * when rows arrive elsewhere. A key already taken by an earlier entry gets the entry's place added.
 */
export class LongListEntries<Item> {
  readonly items: readonly Item[];
  /** Entries: rows and headings. */
  readonly count: number;
  /** Heading entries in order, with their groups and keys. */
  readonly headings: number[] = [];
  readonly groups: LongListGroup[] = [];
  private readonly headingKeys: string[] = [];
  private readonly headingAt = new Map<string, number>();
  /** Per entry: the row's place, or -1 - the heading's number. */
  private readonly refs: Int32Array;
  /** Per row: its entry, and its heading's entry (-1 without a group). */
  private readonly rowEntry: Int32Array;
  private readonly rowHeading: Int32Array;
  /** Per row: the id as `rowId` gives it. */
  private readonly given: string[];
  /** Rows before this place have their final keys in `placeOf` and `repeats`. */
  private scanned = 0;
  private readonly placeOf = new Map<string, number>();
  private readonly repeats = new Map<number, string>();
  /** The rows' keys in order, for the roving tab stop; a key is worked out when it is read. */
  readonly ids: readonly string[];

  constructor(items: readonly Item[], rowId: (item: Item) => string, groupOf: ((item: Item) => LongListGroup) | undefined) {
    this.items = items;
    const rows = items.length;
    this.given = new Array<string>(rows);
    this.rowEntry = new Int32Array(rows);
    this.rowHeading = new Int32Array(rows);
    // Headings are never more than rows.
    const refs = new Int32Array(groupOf ? rows * 2 : rows);
    let count = 0;
    let lastGroup: string | null = null;
    let heading = -1;
    for (let place = 0; place < rows; place++) {
      const item = items[place];
      let id: string;
      try {
        const raw = rowId(item);
        id = typeof raw === "string" ? raw : String(raw);
      } catch {
        id = `row-${place}`;
      }
      this.given[place] = id;
      // An item's group is none when there is none or `groupOf` fails on it. Read inline: this
      // runs for every item at mount.
      let group: LongListGroup | null = null;
      if (groupOf) {
        try {
          const given = groupOf(item);
          group = given && typeof given === "object" ? given : null;
        } catch {
          group = null;
        }
      }
      const groupKey = group ? (typeof group.key === "string" ? group.key : String(group.key)) : null;
      if (group && groupKey !== lastGroup) {
        lastGroup = groupKey;
        let key = `group:${groupKey}`;
        for (let repeat = 1; this.headingAt.has(key); repeat++) key = `group:${groupKey}\u0000${repeat}`;
        heading = count;
        this.headingAt.set(key, heading);
        refs[count++] = -1 - this.headings.length;
        this.headings.push(heading);
        this.headingKeys.push(key);
        this.groups.push({ ...group, key: groupKey!, label: String(group.label ?? groupKey) });
      }
      this.rowEntry[place] = count;
      this.rowHeading[place] = group ? heading : -1;
      refs[count++] = place;
    }
    this.refs = refs.subarray(0, count);
    this.count = count;
    const length = rows;
    const keyOf = (place: number) => this.rowKey(place);
    // Reads and searches see every row (`has` too, which indexOf and the like ask first).
    const isPlace = (name: string | symbol): name is string => typeof name === "string" && /^(0|[1-9]\d*)$/.test(name) && Number(name) < length;
    this.ids = new Proxy<string[]>([], {
      get: (target, name, receiver) => (name === "length" ? length : isPlace(name) ? keyOf(Number(name)) : Reflect.get(target, name, receiver)),
      has: (target, name) => isPlace(name) || Reflect.has(target, name),
    });
  }

  isHeading(entry: number): boolean {
    return (this.refs[entry] ?? 0) < 0;
  }

  /** The row's place among the rows, or -1 for a heading or no entry. */
  placeAt(entry: number): number {
    const ref = this.refs[entry];
    return ref === undefined || ref < 0 ? -1 : ref;
  }

  /** The heading's number among the headings, or -1. */
  headingNumber(entry: number): number {
    const ref = this.refs[entry];
    return ref !== undefined && ref < 0 ? -1 - ref : -1;
  }

  /** The entry of the heading over this entry: itself for a heading, -1 for a row without a group. */
  headingOver(entry: number): number {
    const ref = this.refs[entry];
    if (ref === undefined) return -1;
    return ref < 0 ? entry : this.rowHeading[ref];
  }

  item(place: number): Item {
    return this.items[place];
  }

  /** The entry's key, final for every entry up to it. */
  key(entry: number): string {
    const ref = this.refs[entry];
    if (ref === undefined) return String(entry);
    return ref < 0 ? this.headingKeys[-1 - ref] : this.rowKey(ref);
  }

  /**
   * The key the virtualiser keeps sizes and places under: the final key where it is known, else
   * the given id. They differ only for a repeated id not yet reached. A function of its own, handed
   * to the virtualiser as it is: it is called for every entry.
   */
  readonly quickKey = (entry: number): string => {
    const ref = this.refs[entry];
    if (ref === undefined) return String(entry);
    if (ref < 0) return this.headingKeys[-1 - ref];
    return ref < this.scanned ? (this.repeats.get(ref) ?? this.given[ref]) : this.given[ref];
  };

  /** A function giving each entry's estimated size: one for headings, one for rows. */
  sizes(heading: number, row: number): (entry: number) => number {
    const refs = this.refs;
    return (entry) => (refs[entry] < 0 ? heading : row);
  }

  /** The row's final key. */
  rowKey(place: number): string {
    this.scanTo(place + 1);
    return this.repeats.get(place) ?? this.given[place];
  }

  /** The entry with this key, or -1. */
  entryOf(key: string): number {
    const heading = this.headingAt.get(key);
    if (heading !== undefined) return heading;
    let place = this.placeOf.get(key);
    while (place === undefined && this.scanned < this.given.length) {
      this.scanTo(Math.min(this.given.length, this.scanned * 2 + 64));
      place = this.placeOf.get(key);
    }
    return place === undefined ? -1 : this.rowEntry[place];
  }

  /** The row's place for a row key, or -1. */
  rowPlaceOf(key: string): number {
    return this.placeAt(this.entryOf(key));
  }

  private scanTo(end: number) {
    for (let place = this.scanned; place < end; place++) {
      let key = this.given[place];
      // Two rows with one id would share a tab stop; the later one gets its place in its key.
      if (this.placeOf.has(key) || this.headingAt.has(key)) {
        key = `${key}\u0000${place}`;
        this.repeats.set(place, key);
      }
      this.placeOf.set(key, place);
    }
    if (end > this.scanned) this.scanned = end;
  }
}
