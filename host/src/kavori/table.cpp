// Table: typed columns and rows of cells kept as wide text.
#include <cstdlib>

#include "kv_strings.h"
#include "kv_table.h"

static std::wstring FoldedName(const wchar_t* name) {
  // Names are folded so that column lookups ignore case; name must not be null.
  std::wstring folded;
  for (const wchar_t* p = name; *p != 0; p++) folded.push_back(static_cast<wchar_t>(FoldCase(*p)));
  return folded;
}

int Table::addColumn(const wchar_t* name, MetricDataType type, const wchar_t* displayName, bool isInstance) {
  if (name == nullptr) return -1;
  // The index is recorded before push_back, so the current size is the new column's index. A name
  // that differs only in case from an existing one is refused with -1, and nothing changes.
  if (!m_columnIndex.emplace(FoldedName(name), static_cast<int>(m_columns.size())).second) return -1;
  // Without a display name, the column shows its own name.
  m_columns.push_back(Column{name, type, displayName != nullptr ? displayName : name, isInstance});
  for (auto& row : m_rows) row.resize(m_columns.size());  // rows added earlier get an empty cell
  return static_cast<int>(m_columns.size()) - 1;
}

int Table::getColumnIndex(const wchar_t* name) const {
  if (name == nullptr) return -1;
  auto it = m_columnIndex.find(FoldedName(name));
  return it != m_columnIndex.end() ? it->second : -1;
}

int Table::addRow() {
  // A new row has one empty cell for each current column.
  m_rows.emplace_back(m_columns.size());
  return static_cast<int>(m_rows.size()) - 1;
}

void Table::setAt(int row, int column, const wchar_t* value) {
  // Out-of-range positions are ignored, and a null value stores an empty cell.
  if (row < 0 || row >= getNumRows() || column < 0 || column >= getNumColumns()) return;
  m_rows[static_cast<size_t>(row)][static_cast<size_t>(column)] = value != nullptr ? value : L"";
}

void Table::setAt(int row, int column, int32_t value) { setAt(row, column, static_cast<int64_t>(value)); }
void Table::setAt(int row, int column, uint32_t value) { setAt(row, column, static_cast<uint64_t>(value)); }

void Table::setAt(int row, int column, int64_t value) {
  wchar_t buffer[72];
  setAt(row, column, IntegerToString(value, buffer));
}

void Table::setAt(int row, int column, uint64_t value) {
  wchar_t buffer[72];
  setAt(row, column, IntegerToString(value, buffer));
}

void Table::setAt(int row, int column, double value, int digits) {
  // digits is the number of places after the point, e.g. 3.14159 with 2 gives "3.14".
  setAt(row, column, kv_format(L"%1.*f", digits, value).c_str());
}

void Table::setPreallocatedAt(int row, int column, wchar_t* value) {
  setAt(row, column, value);
  // value must come from malloc(), since it is released with free() after being stored.
  free(value);
}

const wchar_t* Table::getAsString(int row, int column) const {
  if (row < 0 || row >= getNumRows() || column < 0 || column >= getNumColumns()) return nullptr;
  // The pointer refers to the cell's own text, so any later change to that cell can invalidate it.
  // Out of range gives nullptr.
  return m_rows[static_cast<size_t>(row)][static_cast<size_t>(column)].c_str();
}
