#include "cut_notes.h"

#include <algorithm>
#include <limits>
#include <string>

#include "errors.h"
#include "lines.h"
#include "result_text.h"
#include "row_checks.h"

namespace natjoin {

CutNotes::CutNotes(std::size_t kept) {
  for (Sightings* s : {&blank_edges, &double_quoted, &lost_apostrophes, &quoted_commas})
    s->kept = kept;
}

std::size_t CutNotes::kept_for(const Warnings& warnings) {
  const std::size_t shown = warnings.most_shown();
  return shown == std::numeric_limits<std::size_t>::max() ? shown : shown + 1;
}

void CutNotes::add(const CutNotes& other) {
  blank_edges.add(other.blank_edges);
  double_quoted.add(other.double_quoted);
  lost_apostrophes.add(other.lost_apostrophes);
  quoted_commas.add(other.quoted_commas);
}

void CutNotes::check_fields(std::string_view line, const Field* fields, std::size_t attributes,
                            std::size_t row) {
  // A line of blanks only is told of as it is found.
  if (without_blanks(line).empty()) return;
  bool blank = false, doubled = false, lost = false;
  for (std::size_t c = 0; c < attributes && fields[c].present; ++c) {
    const Field& field = fields[c];
    if (!lost && loses_apostrophe(line, field)) {
      lost_apostrophes.note(row, c);
      lost = true;
    }
    if (field.quoted()) continue;
    const std::string_view text = field.text(line);
    // A field with an apostrophe or a double quote inside is told of for
    // that, or is part of a value that a comma split.
    const std::string_view meant = without_blanks(text);
    const bool plain = between(meant, '\'') || between(meant, '"') ||
                       meant.find_first_of("'\"") == std::string_view::npos;
    if (!blank && plain && !text.empty() && (is_blank(text.front()) || is_blank(text.back()))) {
      blank_edges.note(row, c);
      blank = true;
    }
    if (!doubled && between(meant, '"')) {
      double_quoted.note(row, c);
      doubled = true;
    }
  }
  // A row of as many commas as it needs, some of them inside quoted values:
  // its last values are missing. (A row of other commas is told of as it is
  // found.)
  if (attributes > 0 && !fields[attributes - 1].present &&
      static_cast<std::size_t>(std::count(line.begin(), line.end(), ',')) + 1 == attributes)
    quoted_commas.note(row, 0);
}

void warn_about(const Table& table, const CutNotes& notes, std::span<const std::size_t> key_columns,
                std::string_view file, Warnings& warnings) {
  std::vector<Field> fields;
  std::string scratch;
  // Field COLUMN of row ROW, cut again.
  const auto field_of = [&](std::size_t row, std::size_t column) {
    fields.resize(std::max(fields.size(), column + 1));
    cut_fields(table.rows[row], fields.size(), fields.data());
    return fields[column];
  };
  // Each kind's first few rows, and a count of the rest.
  const auto each = [&](std::string_view kind, const Sightings& sightings, auto&& what) {
    for (const Sightings::Sighting& seen : sightings.first)
      warnings.add(kind, table.line, file, table.line + 1 + seen.row, [&] {
        return what(table.rows[seen.row], field_of(seen.row, seen.column),
                    table.declarations[seen.column], seen.column);
      });
    warnings.count_more(kind, table.line, table.line + 1 + sightings.last_row,
                        sightings.count - sightings.first.size());
  };
  // The blank belongs to the value: a key does not equal the same text
  // without it.
  each("values that begin or end in a blank", notes.blank_edges,
       [&](std::string_view row, const Field& field, std::string_view declaration,
           std::size_t column) {
         const std::string_view text = field.text(row);
         const bool begins = is_blank(text.front()), ends = is_blank(text.back());
         const std::string_view value = cell_value(row, field, scratch);
         const std::string_view meant = without_blanks(text);
         const bool key =
             std::find(key_columns.begin(), key_columns.end(), column) != key_columns.end();
         const char* const where = begins && ends ? "around" : begins ? "before" : "after";
         std::string what = std::string(key ? "the key value " : "the value ") + printable(value) +
                            " of " + printable(declaration) +
                            (begins && ends ? " begins and ends"
                             : begins       ? " begins"
                                            : " ends") +
                            " with a blank, which belongs to it";
         if (key) what += ": it does not equal " + printable(without_blanks(value));
         if (between(meant, '\'')) what += ", and its apostrophes are dropped, not read as quotes";
         if (!meant.empty())
           what += "; write " + unquoted(meant) + " with no blank " + where + " it";
         return what;
       });
  // The format quotes with apostrophes: double quotes belong to the value.
  each("values between double quotes", notes.double_quoted,
       [&](std::string_view row, const Field& field, std::string_view declaration, std::size_t) {
         const std::string_view meant = without_blanks(field.text(row));
         std::string spelled;
         append_value(spelled, meant.substr(1, meant.size() - 2), true);
         return "the value " + printable(cell_value(row, field, scratch)) + " of " +
                printable(declaration) +
                " keeps its double quotes, which are part of it: values are quoted with "
                "apostrophes (" +
                unquoted(spelled) + ")";
       });
  // An apostrophe of a field that is not a quoted value is dropped: why the
  // field is not one, and what it most likely meant, written as it must be.
  each("values that lost an apostrophe", notes.lost_apostrophes,
       [&](std::string_view row, const Field& field, std::string_view declaration, std::size_t) {
         const std::string_view text = field.text(row);
         std::string_view meant = without_blanks(text);
         const bool opens = meant.starts_with('\'');
         const std::string why =
             opens ? why_not_quoted(row, static_cast<std::size_t>(meant.data() - row.data()))
                   : "an apostrophe outside apostrophes is dropped";
         // A field between two apostrophes meant what stands between them;
         // one that does not end in one is left unspelled.
         std::string spelled;
         if (!opens) {
           append_value(spelled, meant, true);
         } else if (meant.size() >= 2 && meant.ends_with('\'')) {
           append_value(spelled, meant.substr(1, meant.size() - 2), true);
         }
         return "the value " + printable(cell_value(row, field, scratch)) + " of " +
                printable(declaration) + " lost an apostrophe: it is written " + unquoted(text) +
                ", and " + why + (spelled.empty() ? "" : "; " + unquoted(spelled) + " keeps it");
       });
  // The commas inside quoted values are no separators: the row lacks its
  // last values. Told as a count of fields, as any such row is.
  each("rows with fewer fields than attributes", notes.quoted_commas,
       [&](std::string_view row, const Field&, std::string_view, std::size_t) {
         std::string what = field_count_warning(table, count_fields(row));
         for (std::size_t at = 0; at <= row.size();) {
           const Field field = field_at(row, at);
           at = field.end + 1;
           const std::string_view value = cell_value(row, field, scratch);
           if (!field.quoted() || value.find(',') == std::string_view::npos) continue;
           what += " (the comma in " + printable(value) +
                   " is part of a quoted value, not a separator)";
           break;
         }
         return what;
       });
}

}  // namespace natjoin
