// regsvr: registers (or unregisters) in-process modules into the registry store.
int main() { return 1; }
