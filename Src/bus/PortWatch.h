// The bus port watch: a lost adapter (unplugged, reset by a spike, a hub
// reset) is opened again by itself, once a second, until it is back or the
// operator chooses a port.
#pragma once

// From MainTick, before the polling step. On the first tick that finds the
// bus port lost it posts one message; from then on it tries the same port
// once a tick, quietly, and posts one message when it is back. An open port
// that is merely silent (no echoes, no presence) is not lost: it is left
// alone. Any opening the operator makes (a port choice, "Не выбран", or
// "Отмена" back to another configured port) ends the attempts.
void PortWatchTick();

// "ОК", "Применить", "Отмена" or the close box of the sensors window with the
// port as it is: the attempts end, and a port lost meanwhile stays as the
// operator left it (dead) until the next opening of a port.
void EndPortWatchAttempts();

// The watch is trying to open the lost port again.
bool PortWatchReconnecting();

// Forgets any attempts (start-up, tests).
void ResetPortWatch();
