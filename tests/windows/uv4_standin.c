/* The IDE's UV4.exe as the setup reads it: a Windows program whose only
 * meaning is its version resource (windows/uv4_standin.rc). */
int main(void) { return 0; }
