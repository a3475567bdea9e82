#pragma once

class MessageBox;
class RaisedError;

// The report of an error no handler caught: a line on standard error with
// its number and description, and a box with the same where someone can see
// one. The caller then ends the program.
class ErrorReport {
  public:
    static void show(const RaisedError& error, MessageBox& messageBox);
};
