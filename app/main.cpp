// Program entry (start-up and the main loop arrive with the app layer).
int main() { return 0; }
