// A UI program that breaks the contract on purpose, for trying check-ui: it takes the
// names it is given and ends at once, creating neither mutex, serving no pipe. check-ui
// must fail the rule that it creates both mutexes and check no other.
int wmain() { return 0; }
