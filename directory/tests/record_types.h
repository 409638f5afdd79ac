// For the directory layer's tests: the record types' own tables in record_types/ (statements, columns
// and get ids, keys), written apart from the layer's data tables.
#pragma once

#include <string>
#include <vector>

namespace zy::vreltest {

// The rows of a table (comment lines left out), each split at its tabs.
std::vector<std::vector<std::string>> RecordTypesTable(const char* file);
// The statement of a row of statements.tsv ("FindSubscriberByObjectId", "FindSmtpAddressByObjectId 22"),
// with "\t" made a tab.
std::u16string RecordTypeStatement(const std::string& row);

}  // namespace zy::vreltest
