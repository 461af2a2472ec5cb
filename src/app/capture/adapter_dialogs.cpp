/*
 * Handles the dialogs that choose the capture adapter, working through view interfaces and leaving
 * the result in the shared AdapterNo, and for the two adapter lists also in AdapterName. View rows
 * count from 0 but adapter numbers from 1, hence the + 1 on a selected row. Only the adapter
 * list's handlers write the choice to the settings here.
 */
#include "app/capture/adapter_dialogs.h"

#include "platform/ascii_text.h"
#include "stations/capture_adapters.h"
#include "tasks/settings_file.h"

std::vector<TAdapterRow> AdapterRows() {
  std::vector<TAdapterRow> rows;
  for (const TAdapterInfo& a : AdapterInfos.Snapshot())
    rows.push_back({a.AdapterDescription, a.AdapterName, a.AdapterID});
  return rows;
}

void NetworkCardListShow(NetworkCardListView& v) {
  v.EnableSelectButton(false);
  const std::vector<TAdapterRow> rows = AdapterRows();
  v.SetRows(rows);
  const std::string chosen = AdapterName.Get();
  // Among rows with equal descriptions the last one wins; -1 means no match, and no row is
  // selected.
  int32_t last = -1;
  for (size_t i = 0; i < rows.size(); ++i)
    if (rows[i].Description == chosen) last = static_cast<int32_t>(i);
  if (last >= 0) v.SelectRow(last);
  NetworkCardListSelectionChanged(v);
}

void NetworkCardListSelectionChanged(NetworkCardListView& v) {
  v.EnableSelectButton(v.SelectedRows().size() == 1);
}

void NetworkCardListSelectClick(NetworkCardListView& v) {
  const std::vector<int32_t> selected = v.SelectedRows();
  if (selected.size() != 1) return;
  TAdapterInfo a;
  // The rows are a snapshot, so the number is looked up again; if that fails, the choice and the
  // dialog stay as they are.
  if (!AdapterInfos.At(selected[0] + 1, a)) return;
  AdapterNo = selected[0] + 1;
  AdapterName = a.AdapterDescription;
  v.Close();
}

namespace {

void WriteAdapterChoice() {
  TSettingsWriter w(SettingsOpen::WhenExists);
  w.Text("Sniffer", "AdapterName", AdapterName.Get());
  w.Flag("Sniffer", "AsktoStartSniffer", AsktoStartSniffer.load());
}

}  // namespace

void AdapterListSelectionChanged(AdapterListView& v) { v.EnableSelectButton(!v.SelectedRows().empty()); }

void AdapterListSelectClick(AdapterListView& v) {
  const std::vector<int32_t> selected = v.SelectedRows();
  if (!selected.empty()) {
    AdapterNo = selected[0] + 1;
    AdapterName = v.RowCaption(selected[0]);
    AsktoStartSniffer = v.AskToStartChecked();
    WriteAdapterChoice();
  }
  v.Close();
}

// Closing without a selection still saves the check box, along with the current AdapterName.
void AdapterListClosed(AdapterListView& v) {
  AsktoStartSniffer = v.AskToStartChecked();
  WriteAdapterChoice();
}

// Splits at each bar and keeps empty pieces: "a||b" gives "a", "" and "b", while an empty text
// gives no rows.
std::vector<std::string> IpListRows(const std::string& ipListText) {
  std::vector<std::string> rows;
  if (ipListText.empty()) return rows;
  size_t pos = 0;
  for (;;) {
    const size_t bar = ipListText.find('|', pos);
    rows.push_back(ipListText.substr(pos, bar == std::string::npos ? std::string::npos : bar - pos));
    if (bar == std::string::npos) break;
    pos = bar + 1;
  }
  return rows;
}

void IpListStartClick(IpListView& v) {
  std::string text;
  if (!v.SelectedText(text)) {
    v.ShowMessage("Please select the IP which you want to monitor");
    return;
  }
  AdapterNo = FindAdapterNumber(sqtext::Trim(text));
  v.Close();
}
