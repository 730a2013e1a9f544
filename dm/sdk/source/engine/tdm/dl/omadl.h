/*
 * OMA download client (placeholder until written).
 */
#pragma once
