// Table returned by table handlers: typed columns (one or more flagged as instance) and rows
// of cells kept as wide text.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "kv_agent_types.h"

class Table {
public:
  struct Column {
    std::wstring name;
    MetricDataType type;
    std::wstring displayName;
    bool isInstance;
  };

  // Returns the new column's index. Column names are unique by case-insensitive comparison;
  // adding an existing name returns -1 and changes nothing.
  int addColumn(const wchar_t* name, MetricDataType type = MetricDataType::String, const wchar_t* displayName = nullptr,
                bool isInstance = false);
  int getColumnIndex(const wchar_t* name) const;  // -1 when absent (case-insensitive)
  int getNumColumns() const { return static_cast<int>(m_columns.size()); }
  const Column& getColumn(int index) const { return m_columns[static_cast<size_t>(index)]; }

  // Appends an empty row and returns its index.
  int addRow();
  int getNumRows() const { return static_cast<int>(m_rows.size()); }

  // Cell setters; out-of-range row or column is ignored.
  void setAt(int row, int column, const wchar_t* value);
  void setAt(int row, int column, int32_t value);
  void setAt(int row, int column, uint32_t value);
  void setAt(int row, int column, int64_t value);
  void setAt(int row, int column, uint64_t value);
  // Doubles are written with "%1.*f" at `digits` precision.
  void setAt(int row, int column, double value, int digits = 6);
  // Takes a malloc'ed string and frees it.
  void setPreallocatedAt(int row, int column, wchar_t* value);
  // Shortcuts for the last row.
  void set(int column, const wchar_t* value) { setAt(getNumRows() - 1, column, value); }

  const wchar_t* getAsString(int row, int column) const;  // null when out of range
  void clear() {
    m_rows.clear();
    m_columns.clear();
    m_columnIndex.clear();
  }

private:
  std::vector<Column> m_columns;
  // Column index by case-folded name: tables with thousands of columns (one per label name)
  // look a column up for every cell they fill.
  std::unordered_map<std::wstring, int> m_columnIndex;
  std::vector<std::vector<std::wstring>> m_rows;
};
