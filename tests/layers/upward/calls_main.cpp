// calls_main.cpp: a ledger object that calls the process entry of the run driver, a layer above it.
namespace nvburn {
int main_entry(int argc, char** argv);
namespace ledger {
int call_up(int argc, char** argv) { return main_entry(argc, argv); }
}  // namespace ledger
}  // namespace nvburn
