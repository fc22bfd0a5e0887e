/*
 * Declares B for A.cpp, whose include of it is one direction of the circle.
 */
#pragma once
int B(int n);
